#!/usr/bin/python3
"""A fleet on one broker: SERVICES epd-show-sim services (the virtual board)
on one mosquitto of this machine, each with its own folder.

  1. A picture published once to the group topic: the wall time until every
     service's status says it was shown.
  2. The services idle and connected: their processor time over 10 s.
  3. The broker restarted (SIGTERM, then started again on its port) and a
     second picture published to the group, retained, as soon as it is up,
     while the services are still away: the wall time until every service
     is connected again, and whether each showed the picture exactly once.

Prints one JSON object. Usage: mqtt_fleet.py EPD_SHOW_SIM [SERVICES]
"""
import json
import os
import pwd
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

IDLE_SECONDS = 10
# Every process started here, ended at the exit whatever happened.
STARTED = []


def started(process):
    STARTED.append(process)
    return process


def png(width, height, pixel):
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(check, timeout, what):
    end = time.monotonic() + timeout
    while not check():
        if time.monotonic() > end:
            sys.exit("mqtt_fleet: no %s within %s s" % (what, timeout))
        time.sleep(0.01)
    return time.monotonic()


class Broker:
    def __init__(self, folder):
        self.port = free_port()
        self.conf = os.path.join(folder, "mosquitto.conf")
        with open(self.conf, "w") as f:
            f.write("user %s\nlistener %d 127.0.0.1\nallow_anonymous true\npersistence true\n"
                    "persistence_location %s/\nmax_queued_messages 10000\n"
                    % (pwd.getpwuid(os.getuid()).pw_name, self.port, folder))
        self.log = open(os.path.join(folder, "broker.log"), "ab")
        self.start()

    def start(self):
        self.process = started(subprocess.Popen(["mosquitto", "-c", self.conf], stdout=self.log, stderr=self.log))

        def up():
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return True
            except OSError:
                return False

        wait_for(up, 10, "broker")

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


class Statuses:
    """The latest status of each service, from one mosquitto_sub."""

    def __init__(self, port):
        self.latest = {}
        self.lock = threading.Lock()
        self.process = started(subprocess.Popen(["mosquitto_sub", "-p", str(port), "-t", "epd75/+/status", "-v"],
                                                stdout=subprocess.PIPE))
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for line in self.process.stdout:
            topic, _, body = line.decode().partition(" ")
            with self.lock:
                self.latest[topic.split("/")[1]] = json.loads(body)

    def all(self, names, test):
        with self.lock:
            return all(n in self.latest and test(self.latest[n]) for n in names)

    def stop(self):
        self.process.terminate()
        self.process.wait()


def cpu_seconds(pid):
    """The processor time of all the process's threads, in nanoseconds' resolution."""
    total = 0
    for thread in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/schedstat" % (pid, thread)) as f:
            total += int(f.read().split()[0])
    return total / 1e9


def publish(port, path, retain=False):
    subprocess.run(["mosquitto_pub", "-p", str(port), "-q", "1", "-t", "epd75/all/show", "-f", path] +
                   (["-r"] if retain else []), check=True)


def main():
    program = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 50
    with tempfile.TemporaryDirectory(prefix="epd75-fleet-") as folder:
        broker = Broker(folder)
        names = ["panel%02d" % i for i in range(count)]
        services = []
        for name in names:
            home = os.path.join(folder, name)
            os.makedirs(home)
            env = dict(os.environ, EPD_SIM_OUT=os.path.join(home, "out"), EPD75_STATE_DIR=os.path.join(home, "state"))
            env.pop("JOURNAL_STREAM", None)
            log = open(os.path.join(home, "log"), "wb")
            services.append((name, home, started(subprocess.Popen(
                [program, "--serve", "--spool", os.path.join(home, "spool"), "--socket", os.path.join(home, "sock"),
                 "--mqtt", "mqtt://127.0.0.1:%d" % broker.port, "--name", name], stdout=log, stderr=log, env=env))))
        statuses = Statuses(broker.port)
        wait_for(lambda: statuses.all(names, lambda s: s["refresh_count"] == 0), 30, "fleet online")

        first = os.path.join(folder, "first.png")
        with open(first, "wb") as f:
            f.write(png(80, 48, lambda x, y: (230, 20, 20) if (x // 8 + y // 8) % 2 else (255, 255, 255)))
        start = time.monotonic()
        publish(broker.port, first)
        shown = wait_for(lambda: statuses.all(names, lambda s: s["refresh_count"] == 1 and not s["refreshing"]), 60,
                         "picture on every panel")
        group_s = shown - start

        time.sleep(3)
        before = [cpu_seconds(p.pid) for _, _, p in services]
        time.sleep(IDLE_SECONDS)
        idle = [(cpu_seconds(p.pid) - b) / IDLE_SECONDS * 100 for (_, _, p), b in zip(services, before)]

        second = os.path.join(folder, "second.png")
        with open(second, "wb") as f:
            f.write(png(80, 48, lambda x, y: (0, 0, 0) if (x // 8 + y // 8) % 2 else (255, 255, 255)))
        statuses.stop()
        broker.stop()
        restart = time.monotonic()
        broker.start()
        # Published while the services are still away: they find it retained.
        publish(broker.port, second, retain=True)

        def reconnected(home):
            with open(os.path.join(home, "log"), "rb") as f:
                return b"mqtt: connected again" in f.read()

        back = wait_for(lambda: all(reconnected(home) for _, home, _ in services), 60, "fleet back online")
        statuses = Statuses(broker.port)
        wait_for(lambda: statuses.all(names, lambda s: s["refresh_count"] >= 2 and not s["refreshing"]), 60,
                 "the second picture on every panel")
        time.sleep(1)
        with statuses.lock:
            counts = [statuses.latest[n]["refresh_count"] for n in names]
            retained = sum(1 for n in names if statuses.latest[n]["shown"].endswith("(retained)"))
        statuses.stop()
        for _, _, p in services:
            p.terminate()
        for _, _, p in services:
            p.wait(60)
        broker.stop()
        print(json.dumps({
            "services": count, "group_s": group_s, "idle_max_pct": max(idle), "idle_mean_pct": sum(idle) / len(idle),
            "back_online_s": back - restart, "shown_once": sum(1 for c in counts if c == 2),
            "shown_twice": sum(1 for c in counts if c > 2), "from_retained": retained}))


if __name__ == "__main__":
    try:
        main()
    finally:
        for process in STARTED:
            if process.poll() is None:
                process.kill()
                process.wait()
