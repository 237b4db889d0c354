"""The playlists' schedule on the service's page and in GET /api/status
(epd-show-sim --serve --config on the virtual board), and the rules that
--schedule prints for the same file."""

import os
import subprocess

from conftest import Service, solid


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
        assert all(p["in_s"] > 0 and p["due"].startswith("in ") and p["time"].endswith("Z") for p in planned)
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
