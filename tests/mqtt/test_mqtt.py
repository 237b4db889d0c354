"""The service on a real mosquitto broker: pictures, commands, the status,
the availability and its last will, the fleet's group topic, the broker gone
and back, logins, TLS with a CA made here, and what it refuses."""

import json
import os
import random
import signal
import stat
import subprocess

import pytest

from conftest import (Broker, Service, online, refreshes, serve_args, solid, png, wait_for, write_config)

RED = solid((230, 20, 20))
BLACK = solid((0, 0, 0))


@pytest.fixture
def broker(folder):
    b = Broker(folder)
    yield b
    b.stop()


def test_show_command_status_and_availability(folder, broker):
    service = Service(folder, serve_args(folder, broker))
    wait_for("online", lambda: online(broker), log=service.log)
    status = refreshes(broker, 0, log=service.log)
    assert status["name"] == "door1" and status["shown"] is None and status["last_refresh"] is None
    assert status["next_refresh_why"] == "the daily refresh (white)" and status["care"]["min_interval_s"] == 180
    white = broker.retained("epd75/door1/screen")
    assert white.startswith(b"\x89PNG")

    # A picture with its options in user properties.
    broker.publish("epd75/door1/show", BLACK, properties=[("mode", "fast"), ("fit", "cover")])
    status = refreshes(broker, 1, log=service.log)
    assert status["shown"] == "the picture from mqtt epd75/door1/show"
    assert status["last_refresh_kind"] == "fast" and status["last_refresh"].endswith("+00:00")
    assert broker.retained("epd75/door1/screen") != white

    # The fleet's group topic, then commands, answered on a response topic.
    broker.publish("epd75/all/show", RED)
    status = refreshes(broker, 2, log=service.log)
    assert status["shown"] == "the picture from mqtt epd75/all/show" and status["last_refresh_kind"] == "full"
    assert broker.request("epd75/door1/command", "clear").startswith("ok queued")
    refreshes(broker, 3, log=service.log)
    assert broker.retained("epd75/door1/screen") == white
    assert broker.request("epd75/all/command", "refresh").startswith("ok queued")
    status = refreshes(broker, 4, log=service.log)
    assert status["shown"] == "the picture from mqtt epd75/all/command (refresh)"
    # As the button: without playlists there is nothing to step to.
    assert broker.request("epd75/door1/command", "next") == (
        "error no playlists to step through (the service runs without --config)")
    assert broker.request("epd75/door1/command", "reboot").startswith("error unknown command 'reboot'")
    service.says("mqtt: command 'reboot' on epd75/door1/command: unknown command")

    assert service.stop() == 128 + signal.SIGTERM, service.log()
    assert broker.retained("epd75/door1/availability") == b"offline"


def test_last_will_and_a_retained_picture_after_a_restart(folder, broker):
    broker.publish("epd75/door1/show", RED, retain=True)
    # A retained command is not taken: it would run at every connection.
    broker.publish("epd75/door1/command", b"clear", retain=True)
    service = Service(folder, serve_args(folder, broker))
    refreshes(broker, 1, log=service.log)
    assert "command" not in service.log()
    assert service.stop(signal.SIGKILL) == -signal.SIGKILL
    # Killed, it said nothing: the broker tells its will.
    wait_for("the will", lambda: broker.retained("epd75/door1/availability") == b"offline")
    again = Service(folder, serve_args(folder, broker))
    wait_for("online", lambda: online(broker), log=again.log)
    again.says("picture from mqtt epd75/door1/show (retained) queued")
    assert again.stop() == 128 + signal.SIGTERM


def test_broker_stopped_and_started_again(folder, broker):
    service = Service(folder, serve_args(folder, broker))
    wait_for("online", lambda: online(broker), log=service.log)
    broker.stop()
    service.says("mqtt: lost the broker at 127.0.0.1:%d" % broker.port)
    service.says("cannot reach the broker at 127.0.0.1:%d: Connection refused; trying again" % broker.port)
    # Meanwhile the spool still works, and the service runs on.
    os.makedirs(os.path.join(folder, "spool"), exist_ok=True)
    with open(os.path.join(folder, "spool", ".a.png"), "wb") as f:
        f.write(RED)
    os.rename(os.path.join(folder, "spool", ".a.png"), os.path.join(folder, "spool", "a.png"))
    service.says("showing the picture from %s" % os.path.join(folder, "spool", "a.png"))
    assert service.running()
    broker.start()
    service.says("mqtt: connected again to 127.0.0.1:%d" % broker.port, timeout=40)
    assert online(broker)
    status = refreshes(broker, 1, log=service.log)
    assert status["shown"] == "the picture from %s" % os.path.join(folder, "spool", "a.png")
    broker.publish("epd75/door1/show", BLACK)
    refreshes(broker, 2, log=service.log)
    assert service.stop() == 128 + signal.SIGTERM


def test_what_it_refuses_each_with_a_log_line(folder, broker):
    config = write_config(folder, ['url = "mqtt://127.0.0.1:%d"' % broker.port, 'name = "door1"', "max_picture_mib = 1"])
    service = Service(folder, ["--config", config])
    wait_for("online", lambda: online(broker), log=service.log)
    cases = [
        (RED, [("mode", "sideways")], "the property mode takes full, fast, got 'sideways'"),
        (RED, [("colour", "red")], "no property 'colour' (takes mode, fit, background, rotate, dither, palette, red)"),
        (b"GIF89a not a picture", [], "not a readable PNG, JPEG or WebP picture"),
        (bytes(1536 * 1024), [], "1572864 bytes, more than the 1 MiB a picture may have (max_picture_mib in [mqtt])"),
    ]
    for payload, properties, why in cases:
        path = os.path.join(folder, "payload")
        with open(path, "wb") as f:
            f.write(payload)
        broker.publish("epd75/door1/show", path=path, properties=properties)
        service.says("mqtt: picture on epd75/door1/show not shown: ")
        service.says(why)
    status = wait_for("the errors in the status", lambda: (lambda s: s if len(s["errors"]) == 4 else None)(
        broker.status()), log=service.log)
    assert status["refresh_count"] == 0 and status["errors"][0]["text"].endswith("got 'sideways'")
    # It runs on: the next good picture is shown.
    broker.publish("epd75/door1/show", RED)
    refreshes(broker, 1, log=service.log)
    assert service.stop() == 128 + signal.SIGTERM


def test_a_screen_larger_than_the_broker_allows(folder):
    broker = Broker(folder, ["max_packet_size 8192"])
    try:
        service = Service(folder, serve_args(folder, broker))
        wait_for("online", lambda: online(broker), log=service.log)
        noise = random.Random(7)
        photo = png(40, 30, lambda x, y: (noise.randrange(256), noise.randrange(256), noise.randrange(256)))
        path = os.path.join(folder, "noise.png")
        with open(path, "wb") as f:
            f.write(photo)
        assert len(photo) < 8000
        broker.publish("epd75/door1/show", path=path)
        service.says("mqtt: the screen's picture (")
        service.says("bytes) is larger than the broker at 127.0.0.1:%d allows (8192 bytes a message): not published"
                     % broker.port)
        status = refreshes(broker, 1, log=service.log)
        assert status["shown"] == "the picture from mqtt epd75/door1/show"
        assert service.stop() == 128 + signal.SIGTERM
    finally:
        broker.stop()


def password_broker(folder, user, password):
    passwords = os.path.join(folder, "passwords")
    subprocess.run(["mosquitto_passwd", "-c", "-b", passwords, user, password], check=True, capture_output=True)
    os.chmod(passwords, 0o600)
    return Broker(folder, ["password_file " + passwords], auth=(user, password))


def secret_file(folder, name, text, mode=0o600):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write(text + "\n")
    os.chmod(path, mode)
    return path


def test_logins_and_the_password_file(folder):
    broker = password_broker(folder, "door1", "right-horse-battery")
    try:
        lines = ['url = "mqtt://127.0.0.1:%d"' % broker.port, 'name = "door1"', 'user = "door1"']
        right = secret_file(folder, "right", "right-horse-battery")
        wrong = secret_file(folder, "wrong", "wrong-horse-staple")
        shared = secret_file(folder, "shared", "right-horse-battery", 0o640)
        # A password file others may read is refused before the panel is touched.
        r = subprocess.run([os.environ["EPD_SHOW_SIM"], "--serve", "--config",
                            write_config(folder, lines + ['password_file = "shared"'], "shared.toml")],
                           capture_output=True, timeout=30, env=dict(os.environ, EPD_SIM_OUT=os.path.join(folder, "o")))
        assert r.returncode == 2
        assert ("password file %s may be read by others (mode 0640): chmod 600 it" % shared) in r.stderr.decode()

        service = Service(folder, ["--config", write_config(folder, lines + ['password_file = "wrong"'], "w.toml")])
        service.says("mqtt: the broker at 127.0.0.1:%d refused the connection: " % broker.port)
        assert not online(broker) and service.running()
        assert service.stop() == 128 + signal.SIGTERM

        service = Service(folder, ["--config", write_config(folder, lines + ['password_file = "right"'], "r.toml")])
        wait_for("online", lambda: online(broker), log=service.log)
        assert service.stop() == 128 + signal.SIGTERM
        for secret in ("right-horse-battery", "wrong-horse-staple"):
            assert secret not in service.log()
    finally:
        broker.stop()


def make_ca(folder, name):
    """A CA and a certificate for 127.0.0.1 signed by it: (ca, cert, key)."""
    def run(*argv):
        subprocess.run(["openssl", *argv], check=True, capture_output=True, cwd=folder)

    run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", "/CN=%s test CA" % name,
        "-keyout", name + "-ca.key", "-out", name + "-ca.crt")
    run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", name + ".key",
        "-out", name + ".csr")
    with open(os.path.join(folder, name + ".ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\n")
    run("x509", "-req", "-in", name + ".csr", "-CA", name + "-ca.crt", "-CAkey", name + "-ca.key",
        "-CAcreateserial", "-days", "2", "-extfile", name + ".ext", "-out", name + ".crt")
    return tuple(os.path.join(folder, n) for n in (name + "-ca.crt", name + ".crt", name + ".key"))


def test_tls_with_a_ca_made_here(folder):
    tls = make_ca(folder, "broker")
    other = make_ca(folder, "other")
    broker = Broker(folder, tls=tls)
    try:
        url = 'url = "mqtts://127.0.0.1:%d"' % broker.port
        # Another CA's certificate: no connection, a clear line, the service runs on.
        service = Service(folder, ["--config", write_config(folder, [url, 'name = "door1"',
                                                                     'ca_file = "%s"' % other[0]], "o.toml")])
        service.says("mqtt: cannot reach the broker at 127.0.0.1:%d: A TLS error occurred. (OpenSSL Error" % broker.port)
        service.says("certificate verify failed")
        assert service.running() and not online(broker)
        assert service.stop() == 128 + signal.SIGTERM

        service = Service(folder, ["--config", write_config(folder, [url, 'name = "door1"',
                                                                     'ca_file = "broker-ca.crt"'])])
        wait_for("online", lambda: online(broker), log=service.log)
        broker.publish("epd75/door1/show", RED)
        refreshes(broker, 1, log=service.log)
        assert service.stop() == 128 + signal.SIGTERM
    finally:
        broker.stop()


def test_the_status_names_the_playlists_next_refresh(folder, broker):
    os.makedirs(os.path.join(folder, "photos"))
    with open(os.path.join(folder, "photos", "a.png"), "wb") as f:
        f.write(RED)
    config = write_config(folder, ['url = "mqtt://127.0.0.1:%d"' % broker.port, 'name = "door1"'])
    with open(config, "a") as f:
        f.write('\n[[playlist]]\nname = "photos"\nfolder = "photos"\nevery = 60\n')
    service = Service(folder, ["--config", config])
    status = refreshes(broker, 1, log=service.log)
    assert status["shown"] == "the picture from playlist photos", status
    assert status["next_refresh_why"].startswith("playlist photos"), status
    assert 3000 < status["next_refresh_in_s"] <= 3600, json.dumps(status)
    assert status["schedule"][0]["source"] == "playlist photos" and status["schedule"][0]["rule"] == "every 60 min"
    # next and previous step through the playlists, as the button does.
    assert broker.request("epd75/door1/command", "previous") == "error no earlier picture"
    assert broker.request("epd75/door1/command", "next").startswith("ok queued")
    status = refreshes(broker, 2, log=service.log)
    assert status["shown"].startswith("the picture from the button"), status
    assert service.stop() == 128 + signal.SIGTERM
