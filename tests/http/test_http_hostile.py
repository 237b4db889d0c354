"""Requests meant to hurt: oversized headers and bodies, a slowloris client
while a picture is shown, a bad multipart, paths that climb out, 200 clients
at once. The service keeps running, keeps answering others and keeps its
schedule."""

import http.client
import json
import select
import socket
import threading
import time

from conftest import colours, solid, start_fixture

RED = solid((230, 20, 20))
BLACK = solid((0, 0, 0))
PNG = {"Content-Type": "image/png"}


def exchange(port, data, timeout=10):
    """Sends raw bytes, returns the answer's status line and body ("" if the server closed)."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as c:
        try:
            c.sendall(data)
        except (BrokenPipeError, ConnectionResetError):
            pass
        answer = b""
        try:
            while True:
                piece = c.recv(65536)
                if not piece:
                    break
                answer += piece
        except (ConnectionResetError, socket.timeout):
            pass
    head, _, body = answer.partition(b"\r\n\r\n")
    return head.split(b"\r\n")[0].decode(), body


def assert_alive(service):
    status, answer = service.json("GET", "/api/status")
    assert status == 200 and "refreshes" in answer


def test_oversized_headers_are_refused(service):
    line, _ = exchange(service.port, b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Filler: " + b"a" * 40000 +
                       b"\r\n\r\n")
    assert line.split()[1] == "431", line
    many = b"".join(b"X-H%d: %s\r\n" % (i, b"b" * 100) for i in range(400))
    line, _ = exchange(service.port, b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n" + many + b"\r\n")
    assert line.split()[1] == "431", line
    line, _ = exchange(service.port, b"GET /" + b"a" * 40000 + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    assert line.split()[1] == "414", line
    assert_alive(service)
    # Clients' faults are not the panel's: its last errors stay empty.
    assert service.status()["errors"] == []


def test_paths_that_climb_out_open_nothing(service):
    for path in ("/../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "/api/..%2fstatus", "/api/%2e%2e/page.css",
                 "/page.css/..", "/%2E%2E%2F%2E%2E%2Fetc%2Fpasswd", "//etc/passwd", "/api/", "/api",
                 "/page.css%00.png", "/tools/epd-show/page/page.html"):
        status, head, body = service.request("GET", path)
        assert status == 404, path
        assert head["content-type"] == "application/json" and b"root:" not in body, path
        assert json.loads(body)["error"] == "not_found"
    # No listing of anything either.
    status, head, body = service.request("GET", "/api/status/")
    assert status == 404


def test_bad_multiparts_are_400(service):
    form = "multipart/form-data; boundary=epd75b"
    cases = [
        # cut short in the picture
        (b"--epd75b\r\nContent-Disposition: form-data; name=\"picture\"; filename=\"a.png\"\r\n\r\n" + RED[:20],
         form, "not a readable PNG"),
        (b"garbage without any boundary at all", form, "no picture in the form"),
        (b"--epd75b\r\n\r\n\r\n--epd75b--\r\n", form, "no picture in the form"),
        (RED, "multipart/form-data", "a form body without its boundary"),
        (b"--epd75b\r\nContent-Disposition: form-data; name=\"fit\"\r\n\r\n" + b"c" * 500 + b"\r\n--epd75b--\r\n",
         form, "the form field fit is too long"),
    ]
    for body, kind, said in cases:
        status, answer = service.json("POST", "/api/show", body, {"Content-Type": kind})
        assert status == 400 and said in answer["message"], (body[:40], answer)
    # Two pictures in one form: one at a time.
    boundary = "epd75b"
    part = (f'--{boundary}\r\nContent-Disposition: form-data; name="picture"; filename="a.png"\r\n'
            f'Content-Type: image/png\r\n\r\n').encode() + RED + b"\r\n"
    part2 = part.replace(b'name="picture"', b'name="other"')
    status, answer = service.json("POST", "/api/show", part + part2 + b"--epd75b--\r\n", {"Content-Type": form})
    assert status == 400 and answer["message"] == "one picture at a time"
    assert service.status()["waiting"] is None
    assert_alive(service)


def test_slowloris_while_a_picture_is_shown(folder):
    s = start_fixture(folder, "--idle-timeout", "2")
    stop = threading.Event()
    dropped = []

    def slow_client():
        # A request's headers one byte at a time, a second apart.
        c = socket.create_connection(("127.0.0.1", s.port), timeout=30)
        data = b"POST /api/show HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\nX-Slow: " + b"z" * 100
        try:
            for byte in data:
                if stop.is_set():
                    break
                c.send(bytes([byte]))
                time.sleep(1)
        except OSError:
            pass
        c.close()

    def stalled_client():
        # Connects, sends half a line, then nothing.
        c = socket.create_connection(("127.0.0.1", s.port), timeout=30)
        c.send(b"GET /api/sta")
        began = time.monotonic()
        try:
            closed = c.recv(100) == b""
        except OSError:
            closed = True
        dropped.append((closed, time.monotonic() - began))
        c.close()

    try:
        slow = [threading.Thread(target=slow_client) for _ in range(20)]
        stalled = [threading.Thread(target=stalled_client) for _ in range(20)]
        for t in slow + stalled:
            t.start()
        time.sleep(0.5)
        # Meanwhile others are answered at once, and the pictures keep their schedule.
        began = time.monotonic()
        assert s.json("POST", "/api/show", BLACK, PNG)[0] == 202
        s.advance(30)
        assert s.json("POST", "/api/show", RED, PNG)[0] == 202
        s.advance(200)
        assert time.monotonic() - began < 10
        report = s.status()
        assert report["refresh_count"] == 2
        first, second = report["refreshes"]
        assert second["at"] - first["at"] >= 180
        assert colours(s.request("GET", "/api/screen.png")[2])["red"] > 0
        for t in stalled:
            t.join(20)
        # A client that sends nothing is dropped after the idle timeout (2 s here).
        assert len(dropped) == 20 and all(closed and 1 <= waited <= 10 for closed, waited in dropped), dropped
        stop.set()
        for t in slow:
            t.join(5)
        assert_alive(s)
    finally:
        stop.set()
        assert s.stop() == 0, s.log()


def test_two_hundred_clients_at_once(service):
    answers = []
    lock = threading.Lock()

    def client(i):
        try:
            c = http.client.HTTPConnection("127.0.0.1", service.port, timeout=60)
            if i % 10 == 0:
                c.request("POST", "/api/show", body=RED if i % 20 else BLACK, headers=PNG)
            elif i % 10 == 1:
                c.request("GET", "/api/screen.png")
            elif i % 10 == 2:
                c.request("GET", "/")
            else:
                c.request("GET", "/api/status")
            r = c.getresponse()
            r.read()
            status = r.status
            c.close()
        except OSError as e:
            status = repr(e)
        with lock:
            answers.append(status)

    threads = [threading.Thread(target=client, args=(i,)) for i in range(200)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(90)
    assert len(answers) == 200
    # Every one answered: a picture queued (or, with too many imports at once, "busy, try again").
    assert all(a in (200, 202, 503) for a in answers), sorted(set(map(str, answers)))
    assert answers.count(200) >= 180 - answers.count(503)
    assert_alive(service)
    # The schedule holds: the newest picture is shown now, the next one waits its interval.
    service.advance(30)
    assert service.status()["refresh_count"] == 1
    assert service.json("POST", "/api/show", BLACK, PNG)[0] == 202
    service.advance(100)
    assert service.status()["refresh_count"] == 1
    service.advance(100)
    report = service.status()
    assert report["refresh_count"] == 2 and report["refreshes"][1]["at"] - report["refreshes"][0]["at"] >= 180


def test_a_body_too_slow_is_408(folder):
    s = start_fixture(folder, "--request-time", "1")
    try:
        with socket.create_connection(("127.0.0.1", s.port), timeout=10) as c:
            c.sendall(b"POST /api/show HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: image/png\r\n"
                      b"Content-Length: 3000\r\n\r\n")
            for _ in range(3):
                c.sendall(b"\0" * 1000)  # a third of the body at a time: all in after 1.6 s
                time.sleep(0.8)
            answer = c.recv(4096)
        assert answer.startswith(b"HTTP/1.1 408"), answer[:80]
        assert b'"error":"too_slow"' in answer
        assert_alive(s)
    finally:
        assert s.stop() == 0


def test_too_many_bodies_at_once_is_503(folder):
    # Bodies of up to 100,000 bytes, at most 1 MiB of them held at once. A body
    # of known length takes its room from its headers: past it, it is refused at once.
    s = start_fixture(folder, "--body-max", "100000")
    held, refused = [], []
    head = (b"POST /api/show HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: image/png\r\n"
            b"Content-Length: 99000\r\n\r\n")
    try:
        for _ in range(12):
            c = socket.create_connection(("127.0.0.1", s.port), timeout=10)
            c.sendall(head)
            if select.select([c], [], [], 0.2)[0]:
                refused.append(c.recv(4096))
                c.close()
                continue
            c.sendall(b"\0" * 98000)
            held.append(c)
        assert len(held) == 10 and len(refused) == 2
        assert all(a.startswith(b"HTTP/1.1 503") and b"Retry-After: 5" in a and b'"error":"busy"' in a
                   for a in refused)
        # The others are taken and looked at (they are not pictures).
        for c in held:
            c.sendall(b"\0" * 1000)
            answer = c.recv(4096)
            assert answer.startswith(b"HTTP/1.1 400") and b'"error":"bad_picture"' in answer
            c.close()
        held.clear()
        time.sleep(0.2)
        # The room is given back with the connections.
        assert s.json("POST", "/api/show", RED, PNG)[0] == 202
        assert_alive(s)
    finally:
        for c in held:
            c.close()
        assert s.stop() == 0
