"""The page in a real browser: Debian's headless Chromium, driven through
its DevTools protocol (a small client over --remote-debugging-pipe). It
opens the page, picks a picture and sees its preview, drops one, sends it
and sees it queued with its reason, lets the virtual board's clock run,
and sees the screen change; then a screenshot at a phone's width, kept as
<build>/tests/http/page-phone.png."""

import base64
import json
import os
import shutil
import subprocess
import time

import pytest

from conftest import png_size, solid, start_fixture

PNG = {"Content-Type": "image/png"}


def find_chromium():
    chosen = os.environ.get("EPD_CHROMIUM")
    if chosen:
        return chosen
    for name in ("chromium", "chromium-browser", "google-chrome"):
        found = shutil.which(name)
        if found:
            return found
    return None


class Browser:
    """Chromium with the DevTools protocol on a pipe: NUL-ended JSON messages
    in on its descriptor 3, out on 4."""

    def __init__(self, program, profile):
        to_browser_read, self.to_browser = os.pipe()
        self.from_browser, from_browser_write = os.pipe()

        def descriptors():
            os.dup2(to_browser_read, 3)
            os.dup2(from_browser_write, 4)

        argv = [program, "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--remote-debugging-pipe",
                "--user-data-dir=" + profile, "about:blank"]
        if os.geteuid() == 0:
            argv.insert(1, "--no-sandbox")
        # The descriptors are set after the others are closed: none closed here.
        self.process = subprocess.Popen(argv, preexec_fn=descriptors, close_fds=False, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        os.close(to_browser_read)
        os.close(from_browser_write)
        self.buffer = b""
        self.next_id = 0
        self.events = []
        self.session = None

    def send(self, method, params=None, session=True):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session:
            message["sessionId"] = self.session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        while True:
            reply = self.receive(30)
            if reply.get("id") == self.next_id:
                assert "error" not in reply, (method, reply["error"])
                return reply["result"]
            self.events.append(reply)

    def receive(self, timeout):
        deadline = time.monotonic() + timeout
        while b"\0" not in self.buffer:
            assert time.monotonic() < deadline, "Chromium did not answer"
            piece = os.read(self.from_browser, 1 << 20)
            assert piece, "Chromium closed its pipe"
            self.buffer += piece
        message, _, self.buffer = self.buffer.partition(b"\0")
        return json.loads(message)

    def evaluate(self, expression):
        result = self.send("Runtime.evaluate", {"expression": expression, "awaitPromise": True,
                                                "returnByValue": True})
        assert "exceptionDetails" not in result, result["exceptionDetails"]
        return result["result"].get("value")

    def wait_for(self, expression, timeout=20):
        deadline = time.monotonic() + timeout
        while True:
            value = self.evaluate(expression)
            if value:
                return value
            assert time.monotonic() < deadline, "never true: " + expression
            time.sleep(0.1)

    def close(self):
        try:
            self.send("Browser.close", session=False)
        except AssertionError:
            pass
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self.to_browser)
        os.close(self.from_browser)


# How many pixels of the page's screen picture are red, read through a canvas.
SCREEN_RED = """(() => {
  const img = document.getElementById('screen');
  if (!img.complete || !img.naturalWidth) return -1;
  const c = document.createElement('canvas');
  c.width = img.naturalWidth; c.height = img.naturalHeight;
  const g = c.getContext('2d');
  g.drawImage(img, 0, 0);
  const d = g.getImageData(0, 0, c.width, c.height).data;
  let red = 0;
  for (let i = 0; i < d.length; i += 4) if (d[i] > 150 && d[i + 1] < 80 && d[i + 2] < 80) red++;
  return red;
})()"""


def test_the_page_in_chromium(folder):
    chromium = find_chromium()
    if not chromium:
        pytest.skip("Chromium not found (Debian: apt-get install -y chromium; or set EPD_CHROMIUM)")
    service = start_fixture(folder)
    browser = Browser(chromium, os.path.join(folder, "profile"))
    try:
        # A first picture, shown: the next one has to wait for the interval.
        # It comes through the spool with a camera's name, which the page
        # shows as part of a path without a space to break it at.
        spooled = os.path.join(folder, "spool", ".IMG_20270105_081500123.png")
        with open(spooled, "wb") as f:
            f.write(solid((0, 0, 0)))
        os.rename(spooled, spooled.replace(".IMG", "IMG"))
        service.advance(20)
        red_picture = os.path.join(folder, "red.png")
        with open(red_picture, "wb") as f:
            f.write(solid((230, 20, 20), 80, 48))

        target = browser.send("Target.createTarget", {"url": "about:blank"}, session=False)["targetId"]
        browser.session = browser.send("Target.attachToTarget", {"targetId": target, "flatten": True},
                                       session=False)["sessionId"]
        for domain in ("Page", "Runtime", "Log", "DOM"):
            browser.send(domain + ".enable")
        base = f"http://127.0.0.1:{service.port}/"
        browser.send("Page.navigate", {"url": base})
        browser.wait_for("document.readyState === 'complete' && document.body.dataset.refreshes === '1'")
        assert browser.evaluate("document.getElementById('waiting').textContent").startswith(
            "Nothing waits; next: the daily refresh")
        assert browser.wait_for(SCREEN_RED + " === 0")
        # Without playlists "Coming up" says so, without a number.
        assert browser.evaluate("document.querySelectorAll('#schedule li').length") == 0
        assert browser.evaluate("document.getElementById('no-schedule').textContent") == "No playlists."

        # The file picker: the preview of the dithered picture.
        root = browser.send("DOM.getDocument")["root"]["nodeId"]
        picker = browser.send("DOM.querySelector", {"nodeId": root, "selector": "#picture"})["nodeId"]
        browser.send("DOM.setFileInputFiles", {"files": [red_picture], "nodeId": picker})
        browser.wait_for("document.body.dataset.preview === 'ready'")
        assert browser.wait_for("document.getElementById('preview-image').naturalWidth") == 800
        # Dropped instead: the same preview, from a file the page never had.
        browser.evaluate("""(async () => {
          document.body.dataset.preview = '';
          const bytes = await (await fetch('/api/screen.png')).blob();
          const dt = new DataTransfer();
          dt.items.add(new File([bytes], 'dropped.png', {type: 'image/png'}));
          document.getElementById('drop').dispatchEvent(new DragEvent('drop', {dataTransfer: dt, bubbles: true}));
        })()""")
        browser.wait_for("document.body.dataset.preview === 'ready'")
        assert browser.evaluate("document.getElementById('picture').files[0].name") == "dropped.png"
        browser.send("DOM.setFileInputFiles", {"files": [red_picture], "nodeId": picker})
        browser.wait_for("document.body.dataset.preview === 'ready'")

        # Show now: queued, with when and why.
        browser.evaluate("document.getElementById('show-now').click()")
        said = browser.wait_for("document.getElementById('said').textContent")
        assert said.startswith("queued: shown in about ") and said.endswith("(the panel needs 180 s between updates)")
        waiting = browser.wait_for("document.getElementById('waiting').textContent.startsWith('Next:') && "
                                   "document.getElementById('waiting').textContent")
        assert waiting.startswith("Next: HTTP client 127.0.0.1, in 2 min ")
        assert waiting.endswith(": the panel needs 180 s between updates.")

        # The board's clock runs on: the picture is shown, and so is the screen on the page.
        service.advance(200)
        browser.evaluate("update()")
        browser.wait_for("document.body.dataset.refreshes === '2'")
        assert browser.wait_for(SCREEN_RED + " > 100000")
        assert browser.evaluate("document.getElementById('waiting').textContent").startswith(
            "Nothing waits; next: the daily refresh")
        assert browser.evaluate("document.getElementById('said').hidden") is True
        rows = browser.evaluate("[...document.querySelectorAll('#refreshes tr')].map(r => r.cells[1].textContent)")
        assert rows == ["full", "full"]

        # At a phone's width (the narrowest common one): no horizontal
        # scrollbar, nothing beyond the edge, and a screenshot to look at.
        browser.send("Emulation.setDeviceMetricsOverride",
                     {"width": 360, "height": 780, "deviceScaleFactor": 2, "mobile": True})
        browser.evaluate("window.scrollTo(0, 0)")
        width = browser.evaluate("document.documentElement.scrollWidth")
        assert width <= 360, "the page is wider than the phone: %s" % width
        beyond = browser.evaluate("[...document.querySelectorAll('body *')].filter(e => "
                                  "e.getBoundingClientRect().right > 360.5).map(e => e.tagName + '#' + e.id)")
        assert beyond == [], beyond
        shot = base64.b64decode(browser.send("Page.captureScreenshot", {"format": "png",
                                                                         "captureBeyondViewport": True})["data"])
        assert png_size(shot)[0] == 720
        with open("page-phone.png", "wb") as f:
            f.write(shot)

        # Nothing the page asked for was refused (the CSP, a missing file).
        problems = [e["params"]["entry"]["text"] for e in browser.events
                    if e.get("method") == "Log.entryAdded" and e["params"]["entry"]["level"] == "error"]
        problems += [str(e["params"]) for e in browser.events if e.get("method") == "Runtime.exceptionThrown"]
        assert problems == []
    finally:
        browser.close()
        assert service.stop() == 0, service.log()
