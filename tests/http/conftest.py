"""What the HTTP tests share: the service on the virtual board (the fixture
program, whose board clock the test moves, or epd-show-sim itself), pictures
made on the spot, and requests through http.client."""

import http.client
import json
import os
import re
import select
import struct
import sys
import zlib

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from service_process import ServiceProcess, png, service_folder, sim_environment, solid  # noqa: E402,F401


def png_size(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n", data[:16]
    return struct.unpack(">II", data[16:24])


def png_pixels(data):
    """The (r, g, b) pixels of the 8-bit palette or RGB PNGs the service writes, row by row."""
    width, height = png_size(data)
    depth, kind = data[24], data[25]
    at, idat, palette = 8, b"", None
    while at < len(data):
        length, name = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if name == b"IDAT":
            idat += body
        elif name == b"PLTE":
            palette = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
        at += 12 + length
    raw = zlib.decompress(idat)
    channels = {2: 3, 3: 1, 6: 4}[kind]
    assert depth == 8 or kind == 3
    bits = depth * channels
    stride = (width * bits + 7) // 8
    step = max(1, bits // 8)
    out, previous = [], bytearray(stride)
    for y in range(height):
        base = y * (stride + 1)
        kind_of_filter, line = raw[base], bytearray(raw[base + 1:base + 1 + stride])
        for i in range(stride):
            left = line[i - step] if i >= step else 0
            up = previous[i]
            corner = previous[i - step] if i >= step else 0
            if kind_of_filter == 1:
                line[i] = (line[i] + left) & 255
            elif kind_of_filter == 2:
                line[i] = (line[i] + up) & 255
            elif kind_of_filter == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind_of_filter == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        previous = line
        for x in range(width):
            if kind == 3:
                index = (line[x * depth // 8] >> (8 - depth - (x * depth) % 8)) & ((1 << depth) - 1)
                out.append(palette[index])
            else:
                out.append(tuple(line[x * channels:x * channels + 3]))
    return out


def colours(data):
    """How many pixels of a service PNG are white, black and red."""
    counts = {"white": 0, "black": 0, "red": 0, "other": 0}
    for r, g, b in png_pixels(data):
        if r > 200 and g > 200 and b > 200:
            counts["white"] += 1
        elif r < 60 and g < 60 and b < 60:
            counts["black"] += 1
        elif r > 150 and g < 80 and b < 80:
            counts["red"] += 1
        else:
            counts["other"] += 1
    return counts


class Service(ServiceProcess):
    """A running service with its HTTP interface; stop() ends it."""

    def __init__(self, argv, env, folder, fixture):
        super().__init__(argv, env, folder, "stderr.txt", pipe_stdio=fixture)
        self.fixture = fixture
        self.port = None
        self.host = "127.0.0.1"
        if fixture:
            line = self.read_line(20)
            assert line.startswith("port "), line + self.log()
            self.port = int(line.split()[1])
        else:
            for _ in range(200):
                found = re.search(r"http: listening on http://[^ ]*:(\d+)/", self.log())
                if found:
                    self.port = int(found.group(1))
                    break
                if self.process.poll() is not None:
                    break
                select.select([], [], [], 0.05)
            assert self.port, "no port in the log: " + self.log()

    def read_line(self, timeout):
        ready, _, _ = select.select([self.process.stdout], [], [], timeout)
        assert ready, "the service said nothing in %s s: %s" % (timeout, self.log())
        return self.process.stdout.readline().decode().strip()

    def advance(self, seconds):
        """Moves the board's clock on (fixture only); returns the board time."""
        self.process.stdin.write(b"advance %d\n" % seconds)
        self.process.stdin.flush()
        line = self.read_line(60)
        assert line.startswith("at "), line
        return float(line.split()[1])

    def request(self, method, path, body=None, headers=None, timeout=30):
        """(status, headers as a dict of lower-case names, body bytes)."""
        c = http.client.HTTPConnection(self.host, self.port, timeout=timeout)
        try:
            headers = headers or {}
            chunked = headers.get("Transfer-Encoding") == "chunked"
            c.request(method, path, body=body, headers=headers, encode_chunked=chunked)
            r = c.getresponse()
            return r.status, {k.lower(): v for k, v in r.getheaders()}, r.read()
        finally:
            c.close()

    def json(self, method, path, body=None, headers=None):
        status, head, data = self.request(method, path, body, headers)
        assert head.get("content-type") == "application/json", (status, head, data)
        return status, json.loads(data)

    def status(self):
        status, answer = self.json("GET", "/api/status")
        return answer

    def ask_to_stop(self, sig):
        if self.fixture:
            self.process.stdin.write(b"quit\n")
            self.process.stdin.flush()
        else:
            super().ask_to_stop(sig)


@pytest.fixture
def folder():
    yield from service_folder("epd75-http-")


def start_fixture(folder, *extra):
    argv = [os.environ["HTTP_FIXTURE"], "--spool", os.path.join(folder, "spool"), "--socket",
            os.path.join(folder, "epd.sock"), *extra]
    env = dict(os.environ, EPD_SIM_OUT=os.path.join(folder, "out"))
    return Service(argv, env, folder, fixture=True)


def start_sim(folder, *extra, env=None):
    argv = [os.environ["EPD_SHOW_SIM"], "--serve", "--spool", os.path.join(folder, "spool"), "--socket",
            os.path.join(folder, "epd.sock"), *extra]
    return Service(argv, sim_environment(folder, env), folder, fixture=False)


@pytest.fixture
def service(folder):
    s = start_fixture(folder)
    yield s
    assert s.stop() == 0, s.log()
