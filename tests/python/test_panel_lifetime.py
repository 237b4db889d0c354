"""Panels side by side, the care of the panel, the board's clock, and Panels in threads and cycles."""
import gc
import os
import subprocess
import sys
import threading

import pytest

import epd75

SECOND = dict(spi_channel=1, reset_pin=5, dc_pin=6, busy_pin=13)


@pytest.fixture
def board(tmp_path):
    """A fresh virtual board with its outputs in tmp_path/out, no Panel open on it."""
    epd75.Panel(out=tmp_path / "out").close()
    return tmp_path / "out"


def test_two_panels_on_one_board_each_show_their_own_frame(board):
    with epd75.Panel(state_file=None) as first, epd75.Panel(**SECOND, state_file=None) as second:
        first.show(epd75.Frame("red"))
        second.show(epd75.Frame("black"))
        assert first.screen_frame() == epd75.Frame("red")
        assert second.screen_frame() == epd75.Frame("black")
        assert [r.kind for r in first.refreshes()] == ["full"] and [r.kind for r in second.refreshes()] == ["full"]
    assert (board / "frames" / "001-full.png").is_file()
    assert epd75.Frame.load_png(board / "spidev0.1" / "frames" / "001-full.png") == epd75.Frame("black")


def test_a_panel_on_the_lines_of_an_open_one_is_refused(board):
    with epd75.Panel(state_file=None) as first:
        with pytest.raises(epd75.Error, match="reset line 17 is already the reset line of the panel on spidev0.0"):
            epd75.Panel(spi_channel=1, state_file=None)  # the same lines on the other chip select
        assert first.refreshes() == []


def test_a_second_panel_with_new_options_is_refused_before_it_touches_the_board(board, tmp_path):
    with epd75.Panel(state_file=None) as first:
        first.show(epd75.Frame("red"))
        with pytest.raises(epd75.Error, match="a Panel is open on the virtual board"):
            epd75.Panel(out=tmp_path / "other")
        assert len(first.refreshes()) == 1
        first.show(epd75.Frame("black"), mode="fast")  # and it still works
        assert first.screen_frame() == epd75.Frame("black")


def test_the_care_of_the_panel_on_the_boards_clock(board):
    with epd75.Panel(state_file=None) as panel:
        assert panel.show(epd75.Frame()) == []
        epd75.sleep(100)
        assert panel.now() > 100
        notes = panel.show(epd75.Frame("black"))
        assert notes and notes[0].startswith("waited ") and "180 s between updates" in notes[0]
        first, second = panel.refreshes()
        assert second.start - first.end >= 180
    with epd75.Panel(care="refuse", state_file=None) as strict:
        strict.show(epd75.Frame())
        with pytest.raises(epd75.CareRefused, match="refused: the last refresh ended"):
            strict.show(epd75.Frame("red"))
    with pytest.raises(ValueError, match="care must be"):
        epd75.Panel(care="sometimes")
    with pytest.raises(ValueError, match="border must be"):
        epd75.Panel(border="green")
    for interval in ("nan", "inf"):
        with pytest.raises(ValueError, match=f"min_interval must be a finite number of seconds, 0 or more, not {interval}"):
            epd75.Panel(min_interval=float(interval))


def test_the_state_file_keeps_the_interval_across_programs(tmp_path):
    state = tmp_path / "panel.state"
    program = ("import epd75, sys\n"
               "with epd75.Panel(out=None, state_file=sys.argv[1]) as p:\n"
               "    p.show(epd75.Frame('red'))\n"
               "    print(p.refreshes()[0].start)\n")
    starts = []
    for _ in range(2):
        run = subprocess.run([sys.executable, "-c", program, str(state)], capture_output=True, text=True,
                             timeout=60, env=dict(os.environ))
        assert run.returncode == 0, run.stderr
        starts.append(float(run.stdout))
    assert starts[0] < 1 and 170 < starts[1] < 181  # each run has a fresh board, the second waited


def test_close_while_another_thread_shows_raises_in_that_thread(board):
    for _ in range(5):
        panel = epd75.Panel(state_file=None, care="warn")
        errors = []

        def keep_showing():
            try:
                while True:
                    panel.show(epd75.Frame(), mode="fast")
            except epd75.Error as error:
                errors.append(str(error))

        worker = threading.Thread(target=keep_showing)
        worker.start()
        panel.close()
        worker.join(timeout=30)
        assert not worker.is_alive() and errors == ["the panel is closed"]


class Dashboard:
    """A program whose progress callback is a method of its own: a cycle through the Panel."""

    def __init__(self):
        self.panel = epd75.Panel(state_file=None, sleep_after_refresh=False)
        self.panel.set_progress(self.on_progress)
        self.seen = 0

    def on_progress(self, fraction):
        self.seen += 1


def test_a_progress_callback_that_refers_back_lets_the_panel_go(board):
    dashboard = Dashboard()
    dashboard.panel.show(epd75.Frame("red"))
    assert not dashboard.panel._module.panel_asleep()
    del dashboard
    gc.collect()
    assert epd75._virtual.panel_asleep()  # collected: put to sleep and closed
    with epd75.Panel(state_file=None) as again:  # its lines were given back
        again.clear("white")


def test_a_panel_left_open_is_put_to_sleep_at_the_end_of_the_program(tmp_path):
    program = ("import epd75\n"
               "class App:\n"
               "    def __init__(self):\n"
               "        self.panel = epd75.Panel(state_file=None, sleep_after_refresh=False)\n"
               "        self.panel.set_progress(self.tick)\n"
               "    def tick(self, fraction):\n"
               "        pass\n"
               "app = App()\n"
               "app.panel.show(epd75.Frame('red'))\n")
    env = dict(os.environ, EPD_SIM_OUT=str(tmp_path / "out"))
    run = subprocess.run([sys.executable, "-c", program], env=env, capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert "left awake" not in run.stderr and "1 refresh, 0 violations" in run.stderr
    assert " CMD 0x07 " in (tmp_path / "out" / "trace.txt").read_text()  # the deep sleep went out


@pytest.mark.parametrize("env, message", [
    ({"EPD_SIM_FAULT": "no-such-fault"}, "EPD_SIM_FAULT: unknown fault"),
    ({"EPD_SIM_IDLE_EXIT": "soon"}, "EPD_SIM_IDLE_EXIT"),
    ({"EPD_SIM_OUT": "a-file"}, "a-file"),
])
def test_bad_board_settings_raise_and_the_program_goes_on(tmp_path, env, message):
    (tmp_path / "a-file").write_text("not a folder")
    program = ("import epd75\n"
               "try:\n"
               "    epd75.Panel()\n"
               "except epd75.Error as error:\n"
               "    print('raised:', error)\n"
               "finally:\n"
               "    print('finally ran')\n")
    run = subprocess.run([sys.executable, "-c", program], env=dict(os.environ, **env), cwd=tmp_path,
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert "raised: the virtual board's settings: " in run.stdout and message in run.stdout
    assert "finally ran" in run.stdout


def test_the_idle_end_ends_the_program_through_system_exit(tmp_path):
    program = ("import atexit, epd75\n"
               "atexit.register(lambda: print('exit handler ran'))\n"
               "panel = epd75.Panel(out=None, idle_exit=0.005, state_file=None)\n"
               "panel.show(epd75.Frame('red'))\n"
               "try:\n"
               "    epd75.sleep(1)\n"
               "    print('not reached')\n"
               "finally:\n"
               "    print('finally ran')\n")
    run = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert "not reached" not in run.stdout
    assert "finally ran" in run.stdout and "exit handler ran" in run.stdout


@pytest.mark.parametrize("idle_exit, sleeps, status", [
    (0, "while True:\n        epd75.sleep(1e9)\n", 4),  # to the board clock's end, 146 years on
    (600, "epd75.sleep(3 * 86400)\n", 0),  # past the idle end within one sleep
])
def test_a_sleep_that_ends_the_run_ends_the_program_at_once(idle_exit, sleeps, status):
    program = ("import epd75\n"
               f"panel = epd75.Panel(out=None, idle_exit={idle_exit}, state_file=None)\n"
               "try:\n"
               f"    {sleeps}"
               "    print('not reached')\n"
               "finally:\n"
               "    print('finally ran')\n")
    run = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True, timeout=60)
    assert run.returncode == status, run.stderr
    assert "not reached" not in run.stdout and "finally ran" in run.stdout
    assert ("the board clock reached its end" in run.stderr) == (status == 4), run.stderr
