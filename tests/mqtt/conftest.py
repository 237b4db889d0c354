"""What the MQTT tests share: a real mosquitto broker of their own on a
loopback port picked at run time (with TLS or logins where a test asks), the
service on the virtual board (epd-show-sim --serve) as its client, and
mosquitto_pub, mosquitto_sub and mosquitto_rr to talk to both."""

import json
import os
import pwd
import socket
import subprocess
import sys
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from service_process import ServiceProcess, png, service_folder, sim_environment, solid  # noqa: E402,F401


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


class Service(ServiceProcess):
    """epd-show-sim --serve on the broker; stop() ends it with SIGTERM. One
    that a failed test left running is ended by the folder fixture."""

    def __init__(self, folder, args, env=None):
        super().__init__([os.environ["EPD_SHOW_SIM"], "--serve", *args], sim_environment(folder, env), folder,
                         "service.log", append=True)

    def says(self, text, timeout=10):
        return wait_for(repr(text) + " in the service's log", lambda: text in self.log(), timeout, self.log)


@pytest.fixture
def folder():
    yield from service_folder("epd75-mqtt-")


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
