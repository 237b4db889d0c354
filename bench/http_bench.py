#!/usr/bin/python3
"""The service's HTTP interface, measured on epd-show-sim with the board's
clock real (EPD_SIM_REALTIME=1), as on a Pi: the page's first load over
loopback with a photo on the screen, the idle service (HTTP, spool and
socket on) over a period, and status requests from 50 clients at once while
a refresh runs. Prints
"key value" lines.

Usage: http_bench.py EPD_SHOW_SIM [IDLE_SECONDS]   (default 60; the goal is set for 10 minutes)
"""
import http.client
import os
import re
import statistics
import struct
import subprocess
import sys
import tempfile
import multiprocessing
import time
import zlib

CLIENTS = 50
REQUESTS = 1000
LOADS = 20
# What the page asks for when it is first opened.
PAGE_FILES = ("/", "/page.css", "/page.js", "/api/status", "/api/screen.png")


def photo(width=800, height=600):
    """A PNG with detail to dither: colour gradients."""
    rows = b"".join(b"\0" + bytes(v for x in range(width) for v in (x * 255 // width, y * 255 // height, (x ^ y) & 255))
                    for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows, 1)) + chunk(b"IEND", b""))


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def resident_mb(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    return 0


def get(port, path, connection=None):
    c = connection or http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    c.request("GET", path)
    r = c.getresponse()
    body = r.read()
    assert r.status in (200, 503), (path, r.status)
    return body


def timed_status(job):
    """In a client process: that many status requests one after the other, each on a new connection."""
    port, count = job
    times = []
    for _ in range(count):
        began = time.perf_counter()
        get(port, "/api/status")
        times.append(time.perf_counter() - began)
    return times


def main():
    program = sys.argv[1]
    idle_s = float(sys.argv[2]) if len(sys.argv) > 2 else 60
    with tempfile.TemporaryDirectory(prefix="epd75-http-bench-") as folder:
        env = dict(os.environ, EPD_SIM_REALTIME="1", EPD_SIM_OUT=os.path.join(folder, "out"))
        env.pop("JOURNAL_STREAM", None)
        log = open(os.path.join(folder, "log"), "w+")
        service = subprocess.Popen([program, "--serve", "--spool", os.path.join(folder, "spool"), "--socket",
                                    os.path.join(folder, "epd.sock"), "--http", "127.0.0.1:0", "--state-file",
                                    "none"], env=env, stderr=log, stdout=subprocess.DEVNULL)
        try:
            port = None
            for _ in range(200):
                log.seek(0)
                found = re.search(r"http: listening on http://127.0.0.1:(\d+)/", log.read())
                if found:
                    port = int(found.group(1))
                    break
                time.sleep(0.05)
            assert port, "the service did not listen"

            # Idle: nothing but waiting in poll and epoll.
            get(port, "/")
            time.sleep(1)
            cpu0, wall0 = cpu_seconds(service.pid), time.monotonic()
            time.sleep(idle_s)
            cpu1, wall1 = cpu_seconds(service.pid), time.monotonic()
            print(f"idle_s {wall1 - wall0:.1f}")
            print(f"idle_cpu_percent {(cpu1 - cpu0) / (wall1 - wall0) * 100:.4f}")
            print(f"idle_rss_mb {resident_mb(service.pid):.1f}")

            # Status while a refresh runs (17 s on the real clock).
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
            c.request("POST", "/api/show", body=photo(), headers={"Content-Type": "image/png"})
            assert c.getresponse().status == 202
            deadline = time.monotonic() + 30
            while b'"refreshing":""' in get(port, "/api/status"):
                assert time.monotonic() < deadline, "no refresh began"
                time.sleep(0.05)
            # 50 client processes (not threads: one Python's lock would be what is measured).
            with multiprocessing.get_context("fork").Pool(CLIENTS) as pool:
                began = time.perf_counter()
                runs = pool.map(timed_status, [(port, REQUESTS // CLIENTS)] * CLIENTS)
                took = time.perf_counter() - began
            latencies = sorted(t for run in runs for t in run)
            still = b'"refreshing":""' not in get(port, "/api/status")
            print(f"status_requests {len(latencies)}")
            print(f"status_p50_ms {latencies[len(latencies) // 2] * 1e3:.2f}")
            print(f"status_p99_ms {latencies[int(len(latencies) * 0.99) - 1] * 1e3:.2f}")
            print(f"status_wall_s {took:.2f}")
            print(f"status_during_refresh {1 if still else 0}")
            while b'"refreshing":""' not in get(port, "/api/status"):
                assert time.monotonic() < deadline + 30, "the refresh did not end"
                time.sleep(0.2)
            # The page's first load, with the photo on the screen: each file on a new connection,
            # as at a browser's first visit.
            times, size = [], 0
            for _ in range(LOADS):
                began = time.perf_counter()
                size = sum(len(get(port, path)) for path in PAGE_FILES)
                times.append(time.perf_counter() - began)
            print(f"page_ms {statistics.median(times) * 1e3:.2f}")
            print(f"page_max_ms {max(times) * 1e3:.2f}")
            print(f"page_kb {size / 1024:.1f}")
            print(f"rss_after_mb {resident_mb(service.pid):.1f}")
        finally:
            service.terminate()
            service.wait(60)


if __name__ == "__main__":
    main()
