"""The HTTP API and the page's routes through http.client: every endpoint,
every error status, the token beyond loopback, and the schedule on the real
clock."""

import http.client
import json
import os
import socket
import stat
import subprocess
import time

import pytest

from conftest import colours, png_size, solid, start_fixture, start_sim

RED = solid((230, 20, 20))
BLACK = solid((0, 0, 0))
PNG = {"Content-Type": "image/png"}
PANEL = 800 * 480


def raw_exchange(port, request, timeout=10):
    """Sends bytes as they are and reads the answer: (status, body)."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as c:
        c.sendall(request)
        data = b""
        while True:
            try:
                piece = c.recv(65536)
            except ConnectionResetError:
                break
            if not piece:
                break
            data += piece
            head, _, body = data.partition(b"\r\n\r\n")
            length = [int(line.split(b":")[1]) for line in head.split(b"\r\n")
                      if line.lower().startswith(b"content-length:")]
            if length and len(body) >= length[0]:
                break
    head, _, body = data.partition(b"\r\n\r\n")
    return (int(head.split()[1]) if head else 0), body


def multipart(fields, picture=None, name="picture", boundary="epd75boundary"):
    parts = []
    for key, value in fields.items():
        parts.append(f'--{boundary}\r\nContent-Disposition: form-data; name="{key}"\r\n\r\n{value}\r\n'.encode())
    if picture is not None:
        parts.append(f'--{boundary}\r\nContent-Disposition: form-data; name="{name}"; filename="a.png"\r\n'
                     f'Content-Type: image/png\r\n\r\n'.encode() + picture + b"\r\n")
    body = b"".join(parts) + f"--{boundary}--\r\n".encode()
    return body, {"Content-Type": f"multipart/form-data; boundary={boundary}"}


def test_page_and_its_files(service):
    status, head, body = service.request("GET", "/")
    assert status == 200
    assert head["content-type"] == "text/html; charset=utf-8"
    csp = head["content-security-policy"]
    assert "default-src 'none'" in csp and "script-src 'self'" in csp and "frame-ancestors 'none'" in csp
    page = body.decode()
    assert "Nothing shown yet." in page and "Nothing waits; next: the daily refresh (white), in 1 day." in page
    # Without playlists, nothing to number under "Coming up".
    assert '<ol id="schedule"></ol>\n  <p id="no-schedule">No playlists.</p>' in page
    assert service.status()["planned"]["what"] == "the daily refresh (white)"
    assert '<form id="send" method="post" action="/api/show?then=page" enctype="multipart/form-data">' in page
    assert '<option value="contain" selected>' in page
    for path, kind in (("/page.css", "text/css"), ("/page.js", "text/javascript")):
        status, head, body = service.request("GET", path)
        assert status == 200 and head["content-type"].startswith(kind) and len(body) > 500
    status, head, body = service.request("HEAD", "/api/status")
    assert status == 200 and body == b""
    # One connection for the page's files, one after the other.
    c = http.client.HTTPConnection("127.0.0.1", service.port, timeout=10)
    sockets = []
    for path in ("/", "/page.css", "/page.js", "/api/status", "/api/screen.png"):
        c.request("GET", path)
        r = c.getresponse()
        r.read()
        assert r.status == 200 and r.getheader("Connection") != "close", path
        sockets.append(c.sock)
    assert len(set(map(id, sockets))) == 1
    c.close()


def test_show_now_then_queued_with_its_reason_then_shown(service):
    status, answer = service.json("POST", "/api/show", RED, PNG)
    assert status == 202
    assert answer["queued"] is True and answer["due"] == "now" and answer["message"] == "queued: shown now"
    service.advance(20)
    s = service.status()
    assert s["refresh_count"] == 1 and s["shown"] == "the picture from HTTP client 127.0.0.1"
    assert s["refreshes"][-1]["kind"] == "full" and s["waiting"] is None
    status, head, screen = service.request("GET", "/api/screen.png")
    assert status == 200 and head["content-type"] == "image/png" and png_size(screen) == (800, 480)
    assert colours(screen)["red"] > PANEL * 0.5

    # Sooner than the interval: queued, with when and why, and shown when due.
    status, answer = service.json("POST", "/api/show?red=none", RED, PNG)
    assert status == 202 and answer["why"] == "the panel needs 180 s between updates"
    assert 150 <= answer["due_in_s"] <= 180 and answer["due"].startswith("in 2 min")
    # The words and the number say the same time.
    minutes, seconds = answer["due"].removeprefix("in ").removesuffix(" s").split(" min ")
    assert int(minutes) * 60 + int(seconds) == answer["due_in_s"], answer
    s = service.status()
    assert s["waiting"]["from"] == "HTTP client 127.0.0.1"
    assert s["waiting"]["why"] == "the panel needs 180 s between updates"
    assert s["waiting"]["due"] == answer["due"] or s["waiting"]["due_in_s"] <= answer["due_in_s"]
    page = service.request("GET", "/")[2].decode()
    assert "Next: HTTP client 127.0.0.1, in 2 min" in page and ": the panel needs 180 s between updates." in page
    service.advance(100)
    assert service.status()["refresh_count"] == 1  # not yet
    service.advance(100)
    s = service.status()
    assert s["refresh_count"] == 2 and s["waiting"] is None
    assert s["refreshes"][1]["at"] - s["refreshes"][0]["at"] >= 180
    counts = colours(service.request("GET", "/api/screen.png")[2])
    assert counts["red"] == 0 and counts["black"] > PANEL * 0.2  # red=none: the red as grey, dithered


def test_multipart_with_options_and_the_preview(service):
    # The preview is the dithered frame, nothing is queued.
    for red, expect_red in (("normal", True), ("none", False)):
        body, head = multipart({"red": red}, RED)
        status, h, png = service.request("POST", "/api/preview", body, head)
        assert status == 200 and h["content-type"] == "image/png" and png_size(png) == (800, 480)
        assert (colours(png)["red"] > PANEL * 0.5) == expect_red
    # fast shows red as white; fit contain leaves the background around a tall picture.
    status, _, png = service.request("POST", "/api/preview?mode=fast", RED, PNG)
    assert status == 200 and colours(png)["red"] == 0
    tall = solid((0, 0, 0), 10, 100)
    contained = colours(service.request("POST", "/api/preview?fit=contain", tall, PNG)[2])
    covered = colours(service.request("POST", "/api/preview?fit=cover", tall, PNG)[2])
    assert contained["white"] > PANEL * 0.5 and covered["black"] == PANEL
    assert service.status()["waiting"] is None and service.status()["refresh_count"] == 0

    body, head = multipart({"fit": "cover", "dither": "atkinson", "rotate": "90", "mode": "full"}, BLACK)
    status, answer = service.json("POST", "/api/show", body, head)
    assert status == 202 and answer["due"] == "now"
    service.advance(20)
    assert colours(service.request("GET", "/api/screen.png")[2])["black"] == PANEL


def test_clear_shows_white(service):
    service.json("POST", "/api/show", BLACK, PNG)
    service.advance(20)
    status, answer = service.json("POST", "/api/clear")
    assert status == 202 and answer["why"] == "the panel needs 180 s between updates"
    service.advance(200)
    s = service.status()
    assert s["refresh_count"] == 2 and s["refreshes"][-1]["what"].endswith("HTTP client 127.0.0.1 (white)")
    assert colours(service.request("GET", "/api/screen.png")[2])["white"] == PANEL


def test_the_page_without_script_posts_and_comes_back(service):
    body, head = multipart({"fit": "cover"}, BLACK)
    status, h, _ = service.request("POST", "/api/show?then=page", body, head)
    assert status == 303 and h["location"] == "/"
    service.advance(0)  # the service has taken it and shown it: its refresh has ended
    form = {"Content-Type": "application/x-www-form-urlencoded"}
    status, h, _ = service.request("POST", "/api/clear?then=page", b"", form)
    assert status == 303
    page = service.request("GET", "/")[2].decode()
    # The picture was shown at once, the white waits for the interval.
    assert "Shows the picture from HTTP client 127.0.0.1, since " in page
    # (the board's clock held since the refresh's end: the whole interval)
    assert "Next: HTTP client 127.0.0.1 (white), in 3 min: the panel needs 180 s between updates." in page
    status, h, body = service.request("POST", "/api/show?then=page", b"not a picture", PNG)
    assert status == 400 and h["content-type"].startswith("text/html") and b"Not shown:" in body


def test_error_statuses(service):
    cases = [
        ("POST", "/api/show", b"GIF89a not taken", PNG, 400, "bad_picture"),
        ("POST", "/api/show", b"", PNG, 400, "bad_picture"),
        ("POST", "/api/show?fit=sideways", RED, PNG, 400, "bad_option"),
        ("POST", "/api/preview?rotate=45", RED, PNG, 400, "bad_option"),
        ("POST", "/api/show", multipart({"fit": "cover"})[0], multipart({})[1], 400, "bad_picture"),
        ("GET", "/api/nothing", None, {}, 404, "not_found"),
        ("GET", "/api/show", None, {}, 405, "method_not_allowed"),
        ("POST", "/api/status", b"", {}, 405, "method_not_allowed"),
        ("POST", "/api/show", RED, {**PNG, "Origin": "http://evil.example"}, 403, "cross_origin"),
        ("POST", "/api/clear", b"", {"Sec-Fetch-Site": "cross-site"}, 403, "cross_origin"),
        ("GET", "/api/status", None, {"Host": "evil.example:8075"}, 403, "forbidden"),
    ]
    for method, path, body, head, expected, code in cases:
        status, answer = service.json(method, path, body, head)
        assert (status, answer["error"]) == (expected, code), (method, path, answer)
        assert answer["message"]
    status, head, _ = service.request("GET", "/api/show")
    assert head["allow"] == "POST"
    # The page's own origin may post.
    port = service.port
    status, _ = service.json("POST", "/api/clear", b"", {"Origin": f"http://127.0.0.1:{port}"})
    assert status == 202
    assert any("bad_picture" not in e["text"] and "GIF89a" not in e["text"] for e in service.status()["errors"])


def test_too_large_with_and_without_a_length(folder):
    s = start_fixture(folder, "--body-max", "100000")
    try:
        # Refused from its length, before the body is sent.
        status, body = raw_exchange(s.port, b"POST /api/show HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                            b"Content-Type: image/png\r\nContent-Length: 200000\r\n\r\n")
        assert status == 413 and json.loads(body)["error"] == "too_large"
        # Without a length: refused once it has grown too large.
        big = b"\x89PNG" + b"\0" * 200000

        def chunked():
            for i in range(0, len(big), 16384):
                yield big[i:i + 16384]

        status, answer = s.json("POST", "/api/show", chunked(), {**PNG, "Transfer-Encoding": "chunked"})
        assert (status, answer["error"]) == (413, "too_large")
        status, answer = s.json("POST", "/api/show", RED, PNG)
        assert status == 202
    finally:
        assert s.stop() == 0


def test_panel_failure_is_503(folder):
    os.environ["EPD_SIM_FAULT"] = "busy-stuck"
    try:
        s = start_fixture(folder)
    finally:
        del os.environ["EPD_SIM_FAULT"]
    try:
        s.json("POST", "/api/show", RED, PNG)
        s.advance(120)
        status, answer = s.json("GET", "/api/status")
        assert status == 503 and answer["panel_failed"] is True
        assert answer["refreshes"][-1]["error"] != "" and "the panel failed" in answer["errors"][-1]["text"]
        status, answer = s.json("POST", "/api/show", RED, PNG)
        assert status == 503 and answer["error"] == "panel_failed" and answer["queued"] is True
    finally:
        s.stop()


def test_token_on_every_request(folder):
    token = "0123456789abcdef0123456789abcdef"
    s = start_fixture(folder, "--token", token)
    try:
        status, answer = s.json("GET", "/api/status")
        assert (status, answer["error"]) == (401, "unauthorized")
        assert s.request("GET", "/api/status")[1]["www-authenticate"] == "Bearer"
        for wrong in ("0123456789abcdef0123456789abcdee", "x", token + "0"):
            status, answer = s.json("GET", "/api/status", None, {"Authorization": "Bearer " + wrong})
            assert (status, answer["error"]) == (403, "forbidden"), wrong
        status, _ = s.json("POST", "/api/show", RED, {**PNG, "Authorization": "Bearer " + token})
        assert status == 202
        # The page: /?token= once, then the cookie.
        assert s.request("GET", "/?token=wrong")[0] == 403
        status, head, _ = s.request("GET", "/?token=" + token)
        assert status == 303 and head["location"] == "/"
        cookie = head["set-cookie"].split(";")[0]
        assert "HttpOnly" in head["set-cookie"] and "SameSite=Strict" in head["set-cookie"]
        assert s.request("GET", "/", None, {"Cookie": cookie})[0] == 200
        assert s.request("GET", "/api/status", None, {"Cookie": "epd75_token=nope"})[0] == 403
    finally:
        assert s.stop() == 0


def test_epd_show_sim_beyond_loopback_makes_a_token(folder):
    s = start_sim(folder, "--http", "0.0.0.0:0")
    try:
        file = os.path.join(folder, "state", "http-token")
        assert stat.S_IMODE(os.stat(file).st_mode) == 0o600
        printed = subprocess.run([os.environ["EPD_SHOW_SIM"], "--token"], capture_output=True, text=True,
                                 env=dict(os.environ, EPD75_STATE_DIR=os.path.join(folder, "state")))
        assert printed.returncode == 0, printed.stderr
        token = printed.stdout.strip()
        assert len(token) == 48 and open(file).read().strip() == token
        assert s.json("GET", "/api/status")[0] == 401
        assert s.json("GET", "/api/status", None, {"Authorization": "Bearer " + token})[0] == 200
    finally:
        s.stop()
    # A second start keeps the token.
    s = start_sim(folder, "--http", "0.0.0.0:0")
    try:
        assert s.json("GET", "/api/status", None, {"Authorization": "Bearer " + token})[0] == 200
    finally:
        s.stop()
    # A token file others may read is not taken.
    os.chmod(file, 0o644)
    refused = subprocess.run([os.environ["EPD_SHOW_SIM"], "--serve", "--spool", os.path.join(folder, "spool"),
                              "--http", "0.0.0.0:0"], capture_output=True, text=True, timeout=30,
                             env=dict(os.environ, EPD75_STATE_DIR=os.path.join(folder, "state"),
                                      EPD_SIM_OUT=os.path.join(folder, "out2")))
    assert refused.returncode == 1 and "may be read by others" in refused.stderr, refused.stderr
    missing = subprocess.run([os.environ["EPD_SHOW_SIM"], "--token", "--state-file",
                              os.path.join(folder, "other", "spidev0.0.state")], capture_output=True, text=True)
    assert missing.returncode == 1 and "no token" in missing.stderr


def test_on_the_real_clock_a_queued_picture_is_shown_when_due(folder):
    s = start_sim(folder, "--http", "127.0.0.1:0", "--min-interval", "3", "--mode", "fast", "--state-file", "none",
                  env={"EPD_SIM_REALTIME": "1"})
    try:
        assert s.json("POST", "/api/show", BLACK, PNG)[1]["due"] == "now"
        deadline = time.monotonic() + 40

        def until(done):
            while not done(s.status()):
                assert time.monotonic() < deadline, s.log()
                time.sleep(0.1)

        # During the refresh (6 s): the answer counts the interval from its end.
        until(lambda r: r["refreshing"])
        status, answer = s.json("POST", "/api/show", RED, PNG)
        assert status == 202 and answer["why"] == "the panel is refreshing, and the panel needs 3 s between updates"
        assert 3 <= answer["due_in_s"] <= 9
        until(lambda r: r["refresh_count"] >= 1)
        waiting = s.status()["waiting"]
        assert waiting["due_in_s"] <= 3 and waiting["why"] in ("the panel needs 3 s between updates", "")
        until(lambda r: r["refresh_count"] >= 2)
        first, second = s.status()["refreshes"][-2:]
        assert second["at"] - first["at"] >= 3
    finally:
        assert s.stop() in (0, -15, 143), s.log()


def test_a_port_taken_leaves_the_spool_and_the_socket(folder):
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        argv = [os.environ["EPD_SHOW_SIM"], "--serve", "--spool", os.path.join(folder, "spool"), "--socket",
                os.path.join(folder, "epd.sock"), "--http", f"127.0.0.1:{port}", "--state-file", "none"]
        env = dict(os.environ, EPD_SIM_OUT=os.path.join(folder, "out"))
        env.pop("JOURNAL_STREAM", None)
        service = subprocess.Popen(argv, env=env, stderr=subprocess.PIPE, text=True)
        try:
            deadline = time.monotonic() + 20
            while not os.path.exists(os.path.join(folder, "epd.sock")):
                assert time.monotonic() < deadline and service.poll() is None
                time.sleep(0.05)
            picture = os.path.join(folder, "a.png")
            with open(picture, "wb") as f:
                f.write(BLACK)
            sent = subprocess.run([os.environ["EPD_SHOW_SIM"], "--to-service", picture, "--socket",
                                   os.path.join(folder, "epd.sock")], capture_output=True, text=True, timeout=30)
            assert sent.returncode == 0 and sent.stdout.startswith("epd-show: queued"), sent
        finally:
            service.terminate()
            _, err = service.communicate(timeout=60)
        assert f"http: cannot listen on 127.0.0.1:{port}: Address already in use; going on without" in err


def test_the_care_state_comes_from_the_panels_state_file(folder):
    # Another program's refreshes: a partial one a minute ago, three since the last full one.
    state = os.path.join(folder, "panel.state")
    with open(state, "w") as f:
        f.write(f"last_refresh_unix={int(time.time()) - 60}\npartials_since_full=3\n")
    s = start_sim(folder, "--http", "127.0.0.1:0", "--state-file", state, env={"EPD_SIM_REALTIME": "1"})
    try:
        care = s.status()["care"]
        assert care["partials_since_full"] == 3 and 55 <= care["last_refresh_ago_s"] <= 70
        page = s.request("GET", "/")[2].decode()
        assert '<dd id="care-partials">3</dd>' in page
        # A picture now waits for the rest of the interval that refresh began.
        status, answer = s.json("POST", "/api/show", BLACK, PNG)
        assert status == 202 and 100 <= answer["due_in_s"] <= 125
    finally:
        s.stop()


def test_ipv6_loopback(folder):
    try:
        with socket.socket(socket.AF_INET6) as probe:
            probe.bind(("::1", 0))
    except OSError as e:
        pytest.skip(f"no IPv6 loopback here: {e}")
    s = start_fixture(folder, "--http", "[::1]:0")
    s.host = "::1"
    try:
        status, answer = s.json("GET", "/api/status")
        assert status == 200 and answer["refresh_count"] == 0
        assert s.json("GET", "/api/status", None, {"Host": "evil.example"})[0] == 403
        assert s.json("POST", "/api/show", BLACK, {**PNG, "Origin": f"http://[::1]:{s.port}"})[0] == 202
    finally:
        assert s.stop() == 0


def test_a_wrong_address_is_a_usage_error(folder):
    for address, said in (("localhost", "--http takes ADDRESS:PORT, e.g. 127.0.0.1:8075, got 'localhost'"),
                          ("pi.local:8075", "--http takes a numeric address (127.0.0.1, 0.0.0.0, ::1, ...), got "
                                            "'pi.local'"),
                          ("127.0.0.1:80000", "--http takes a port from 0 to 65535, got '80000'"),
                          ("[::1]8075", "--http takes ADDRESS:PORT, e.g. [::1]:8075, got '[::1]8075'")):
        run = subprocess.run([os.environ["EPD_SHOW_SIM"], "--serve", "--spool", os.path.join(folder, "spool"),
                              "--http", address], capture_output=True, text=True, timeout=30,
                             env=dict(os.environ, EPD_SIM_OUT=os.path.join(folder, "out")))
        assert run.returncode == 2 and said in run.stderr, (address, run.stderr)

