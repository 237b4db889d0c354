"""The playlists' schedule on the service's page and in GET /api/status
(epd-show-sim --serve --config on the virtual board), the rules that
--schedule prints for the same file, and the button's next and previous
through POST /api/next and /api/previous."""

import os
import re
import select
import signal
import subprocess
import time

from conftest import Service, colours, solid


def write_config(folder):
    os.makedirs(os.path.join(folder, "photos"))
    for name, rgb in (("a.png", (0, 0, 0)), ("b.png", (230, 20, 20))):
        with open(os.path.join(folder, "photos", name), "wb") as f:
            f.write(solid(rgb))
    path = os.path.join(folder, "epd-show.toml")
    with open(path, "w") as f:
        f.write('[service]\nspool = "spool"\nsocket = "epd.sock"\n[care]\nstate_file = "none"\n'
                '[http]\nlisten = "127.0.0.1:0"\n'
                '[[playlist]]\nname = "photos"\nfolder = "photos"\nevery = 60\n'
                '[[playlist]]\nname = "calendar"\nfolder = "photos"\nat = ["04:00", "16:00"]\n')
    return path


def test_the_page_and_the_status_say_what_comes_next(folder):
    config = write_config(folder)
    env = dict(os.environ, EPD_SIM_OUT=os.path.join(folder, "out"), TZ="Europe/Berlin")
    env.pop("JOURNAL_STREAM", None)
    s = Service([os.environ["EPD_SHOW_SIM"], "--serve", "--config", config], env, folder, fixture=False)
    try:
        planned = s.status()["schedule"]
        assert planned, s.log()
        assert {p["source"] for p in planned} <= {"playlist photos", "playlist calendar"}
        assert all(p["rule"].startswith(("every 60 min", "at 04:00", "at 16:00")) for p in planned), planned
        assert [p["in_s"] for p in planned] == sorted(p["in_s"] for p in planned)
        # The first may be due as the status is read, on a loaded machine.
        assert all(p["in_s"] >= 0 and (p["due"] == "now" or p["due"].startswith("in ")) and p["time"].endswith("Z")
                   for p in planned), planned
        status, head, page = s.request("GET", "/")
        assert status == 200
        text = page.decode()
        assert "Coming up" in text and "playlist photos, every 60 min" in text, text
    finally:
        assert s.stop() in (0, -15, 143), s.log()
    # The command line's schedule for the same file names the same rules.
    printed = subprocess.run([os.environ["EPD_SHOW_SIM"], "--config", config, "--schedule", "24"], capture_output=True,
                             text=True, env=env)
    assert printed.returncode == 0, printed.stderr
    lines = printed.stdout.splitlines()
    assert len(lines) == 24 + 2, printed.stdout
    assert sum("  playlist calendar  at " in line for line in lines) == 2
    # A state file that is there but cannot be read is named, not taken for none.
    unreadable = config.replace("epd-show.toml", "unreadable.toml")
    with open(config) as f, open(unreadable, "w") as g:
        g.write(f.read().replace('state_file = "none"', 'state_file = "photos"'))
    printed = subprocess.run([os.environ["EPD_SHOW_SIM"], "--config", unreadable, "--schedule", "24"],
                             capture_output=True, text=True, env=env)
    assert printed.returncode == 0, printed.stderr
    assert printed.stderr == ("epd-show: cannot read the state file %s (not a regular file): planned as if the panel "
                              "had never been refreshed\n" % os.path.join(folder, "photos")), printed.stderr
    assert printed.stdout.splitlines() == lines


def planned_after(s, wanted, seconds=15):
    """The status's next refresh once `wanted(status)` holds, within `seconds`; else the last status."""
    status = s.status()
    for _ in range(int(seconds / 0.1)):
        if wanted(status):
            break
        select.select([], [], [], 0.1)
        status = s.status()
    return status


def test_what_comes_next_follows_a_refresh_and_a_reload(folder):
    os.makedirs(os.path.join(folder, "photos"))
    with open(os.path.join(folder, "photos", "a.png"), "wb") as f:
        f.write(solid((0, 0, 0)))
    config = os.path.join(folder, "epd-show.toml")
    text = ('[service]\nspool = "spool"\nsocket = "epd.sock"\n[care]\nstate_file = "none"\n'
            '[http]\nlisten = "127.0.0.1:0"\n'
            '[[playlist]]\nname = "photos"\nfolder = "photos"\nevery = 60\n')
    with open(config, "w") as f:
        f.write(text)
    env = dict(os.environ, EPD_SIM_OUT=os.path.join(folder, "out"))
    env.pop("JOURNAL_STREAM", None)
    s = Service([os.environ["EPD_SHOW_SIM"], "--serve", "--config", config], env, folder, fixture=False)
    try:
        # The folder's picture is shown at the start; next comes its hour, not the refresh just made.
        status = planned_after(s, lambda st: st["refresh_count"] == 1 and st["planned"]
                               and st["planned"]["due_in_s"] > 0)
        assert status["refresh_count"] == 1 and status["planned"], (status, s.log())
        assert status["planned"]["what"] == "playlist photos, every 60 min", status
        assert 1800 < status["planned"]["due_in_s"] <= 3600, status
        # A reload that shows nothing new (the same picture) still changes what comes next.
        with open(config, "w") as f:
            f.write(text.replace("every = 60", "every = 30"))
        s.process.send_signal(signal.SIGHUP)
        status = planned_after(s, lambda st: st["planned"] and st["planned"]["what"].endswith("every 30 min")
                               and st["planned"]["due_in_s"] > 0)
        assert status["planned"] and status["planned"]["what"] == "playlist photos, every 30 min", (status, s.log())
        assert 0 < status["planned"]["due_in_s"] <= 1800, status
        assert status["refresh_count"] == 1 and status["schedule"][0]["rule"] == "every 30 min", status
    finally:
        assert s.stop() in (0, -15, 143), s.log()


def test_the_button_steps_through_the_playlist_and_back(folder):
    config = write_config(folder)
    env = dict(os.environ, EPD_SIM_OUT=os.path.join(folder, "out"))
    env.pop("JOURNAL_STREAM", None)
    s = Service([os.environ["EPD_SHOW_SIM"], "--serve", "--config", config], env, folder, fixture=False)

    def screen_is(colour):
        """Waits (up to 20 s of real time) for the screen to be mostly `colour`."""
        for _ in range(400):
            status, head, data = s.request("GET", "/api/screen.png")
            counts = colours(data)
            if counts[colour] > sum(counts.values()) // 2:
                return True
            select.select([], [], [], 0.05)
        return False

    try:
        assert screen_is("black"), s.log()  # a.png, the playlist's first
        status, answer = s.json("POST", "/api/previous")
        assert status == 409 and answer["error"] == "nothing_to_show", (answer, s.log())
        for path, colour in (("/api/next", "red"), ("/api/previous", "black"), ("/api/next", "red")):
            status, answer = s.json("POST", path)
            assert status == 202 and answer["queued"], (path, answer)
            assert screen_is(colour), (path, s.log())
        status, answer = s.json("GET", "/api/next")
        assert status == 405, answer
    finally:
        assert s.stop() in (0, -15, 143), s.log()
    shown = [line for line in s.log().splitlines() if "showing the picture from the button (" in line]
    assert len(shown) == 3 and all(" of HTTP client 127.0.0.1" in line for line in shown), s.log()


def test_the_daily_refresh_before_quiet_hours_on_the_real_clock(folder):
    # The refresh a day falls into quiet hours that begin in half an hour:
    # the page and the status give the time the service moves it to, a
    # minute before they begin, as its own schedule does.
    now = time.time()
    begin = (int(now // 60) + 31) * 60
    quiet = (time.strftime("%H:%M", time.localtime(begin)), time.strftime("%H:%M", time.localtime(begin + 7200)))
    config = os.path.join(folder, "epd-show.toml")
    with open(config, "w") as f:
        f.write('[service]\nspool = "spool"\nsocket = "epd.sock"\n[care]\nstate_file = "none"\nrefresh_every = 1\n'
                '[http]\nlisten = "127.0.0.1:0"\n[[quiet]]\nfrom = "%s"\nto = "%s"\n' % quiet)
    env = dict(os.environ, EPD_SIM_OUT=os.path.join(folder, "out"), EPD_SIM_REALTIME="1")
    env.pop("JOURNAL_STREAM", None)
    s = Service([os.environ["EPD_SHOW_SIM"], "--serve", "--config", config], env, folder, fixture=False)
    try:
        status = s.status()
        daily = status["care"]["next_daily_refresh_in_s"]
        assert abs(daily - (begin - 60 - time.time())) <= 3, (status, quiet)
        assert status["schedule"][0]["rule"] == "daily refresh, before quiet hours", status
        assert abs(status["schedule"][0]["in_s"] - daily) <= 1, status
        # Between 29 and 30 min on, not the hour after the start.
        page = s.request("GET", "/")[2].decode()
        assert re.search(r'<dd id="care-daily">in (29 min( \d+ s)?|30 min)</dd>', page), page
    finally:
        assert s.stop() in (0, -15, 143), s.log()
