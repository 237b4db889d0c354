"""What the MQTT tests share: a real mosquitto broker of their own on a
loopback port picked at run time (with TLS or logins where a test asks), the
service on the virtual board (epd-show-sim --serve) as its client, and
mosquitto_pub, mosquitto_sub and mosquitto_rr to talk to both."""

import json
import os
import pwd
import select
import signal
import socket
import struct
import subprocess
import tempfile
import time
import zlib

import pytest


def png(width, height, pixel):
    """An RGB PNG, each pixel pixel(x, y) -> (r, g, b)."""
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


def solid(rgb):
    return png(40, 30, lambda x, y: rgb)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, check, timeout=10.0, log=lambda: ""):
    """Polls check() until it returns something true; that is returned."""
    end = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("no %s within %s s\n%s" % (what, timeout, log()))
        time.sleep(0.05)


class Broker:
    """mosquitto on 127.0.0.1:port, with the config lines given; stop() and
    start() again keep its port."""

    def __init__(self, folder, lines=(), tls=None, auth=None):
        self.folder = folder
        self.auth = auth
        self.port = free_port()
        self.tls = tls
        self.conf = os.path.join(folder, "mosquitto.conf")
        with open(self.conf, "w") as f:
            # Started by root, mosquitto would become the user mosquitto, who
            # may not read the test's files.
            f.write("user %s\nlistener %d 127.0.0.1\n" % (pwd.getpwuid(os.getuid()).pw_name, self.port))
            if tls:
                f.write("cafile %s\ncertfile %s\nkeyfile %s\n" % tls)
            f.write("allow_anonymous true\n" if not any(l.startswith("password_file") for l in lines) else "")
            f.write("".join(l + "\n" for l in lines))
        self.process = None
        self.logs = 0
        self.start()

    def start(self):
        self.logs += 1
        self.log_file = open(os.path.join(self.folder, "broker%d.log" % self.logs), "wb")
        self.process = subprocess.Popen(["mosquitto", "-c", self.conf], stdout=self.log_file, stderr=self.log_file)

        def listening():
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return True
            except OSError:
                assert self.process.poll() is None, "mosquitto ended: " + self.log()
                return False

        wait_for("broker", listening, 10)

    def log(self):
        with open(os.path.join(self.folder, "broker%d.log" % self.logs), "rb") as f:
            return f.read().decode(errors="replace")

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)
        self.log_file.close()

    def client_args(self):
        args = ["-h", "127.0.0.1", "-p", str(self.port)]
        if self.tls:
            args += ["--cafile", self.tls[0]]
        if self.auth:
            args += ["-u", self.auth[0], "-P", self.auth[1]]
        return args

    def publish(self, topic, payload=None, path=None, properties=(), retain=False, extra=()):
        """mosquitto_pub: MQTT 5, QoS 1; properties are (name, value) user properties."""
        argv = ["mosquitto_pub", *self.client_args(), "-V", "5", "-q", "1", "-t", topic, *extra]
        for name, value in properties:
            argv += ["-D", "PUBLISH", "user-property", name, value]
        if retain:
            argv.append("-r")
        argv += ["-f", path] if path else ["-s"]
        subprocess.run(argv, input=None if path else payload, check=True, timeout=10)

    def retained(self, topic, timeout=1):
        """The retained message on topic (bytes), or None."""
        r = subprocess.run(["mosquitto_sub", *self.client_args(), "-t", topic, "-C", "1", "-W", str(timeout),
                            "-N", "--retained-only"], capture_output=True, timeout=timeout + 5)
        return r.stdout if r.returncode == 0 and r.stdout else None

    def request(self, topic, payload, timeout=10):
        """mosquitto_rr: the answer to payload on topic, through a response topic."""
        r = subprocess.run(["mosquitto_rr", *self.client_args(), "-t", topic, "-e", "reply/" + str(os.getpid()),
                            "-m", payload, "-W", str(timeout), "-N"], capture_output=True, timeout=timeout + 5)
        assert r.returncode == 0, (r.returncode, r.stderr)
        return r.stdout.decode()

    def status(self, prefix="epd75/door1"):
        data = self.retained(prefix + "/status")
        return json.loads(data) if data else None


class Service:
    """epd-show-sim --serve on the broker; stop() ends it with SIGTERM. One
    that a failed test left running is ended by the folder fixture."""

    running_ones = []

    def __init__(self, folder, args, env=None):
        Service.running_ones.append(self)
        self.folder = folder
        self.log_path = os.path.join(folder, "service.log")
        self.stderr = open(self.log_path, "ab")
        environment = dict(os.environ, EPD_SIM_OUT=os.path.join(folder, "out"),
                           EPD75_STATE_DIR=os.path.join(folder, "state"))
        environment.pop("JOURNAL_STREAM", None)
        environment.update(env or {})
        self.process = subprocess.Popen([os.environ["EPD_SHOW_SIM"], "--serve", *args], stdout=self.stderr,
                                        stderr=self.stderr, env=environment, cwd=folder)

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")

    def says(self, text, timeout=10):
        return wait_for(repr(text) + " in the service's log", lambda: text in self.log(), timeout, self.log)

    def running(self):
        return self.process.poll() is None

    def stop(self, sig=signal.SIGTERM):
        if self.process.poll() is None:
            self.process.send_signal(sig)
            try:
                self.process.wait(60)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.stderr.close()
        return self.process.returncode


@pytest.fixture
def folder():
    with tempfile.TemporaryDirectory(prefix="epd75-mqtt-") as path:
        yield path
        while Service.running_ones:
            left = Service.running_ones.pop()
            if left.process.poll() is None:
                left.process.kill()
                left.process.wait()


def serve_args(folder, broker, name="door1", *extra):
    return ["--spool", os.path.join(folder, "spool"), "--socket", os.path.join(folder, "epd.sock"), "--mqtt",
            "mqtt://127.0.0.1:%d" % broker.port, "--name", name, *extra]


def write_config(folder, mqtt_lines, name="epd-show.toml"):
    """A configuration file with the spool and socket in folder and the [mqtt] lines."""
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write('[service]\nspool = "spool"\nsocket = "epd.sock"\n\n[mqtt]\n' + "".join(l + "\n" for l in mqtt_lines))
    return path


def online(broker, prefix="epd75/door1"):
    return broker.retained(prefix + "/availability") == b"online"


def refreshes(broker, count, prefix="epd75/door1", timeout=20, log=lambda: ""):
    """Waits until the status counts `count` refreshes; the status."""
    return wait_for("refresh %d" % count,
                    lambda: (lambda s: s if s and s["refresh_count"] >= count and not s["refreshing"] else None)(
                        broker.status(prefix)), timeout, log)
