"""The panel on the virtual board: what it shows, its outputs, its errors."""
import importlib.util
import os
import subprocess
import sys
import threading
import time

import pytest

import epd75
from conftest import frame_from_art


@pytest.fixture
def out(tmp_path):
    return tmp_path / "out"


@pytest.fixture
def panel(out):
    with epd75.Panel(board="virtual", out=out) as panel:
        yield panel


def three_colours():
    frame = epd75.Frame()
    frame.draw_rectangle(10, 10, 200, 100, "black", filled=True)
    frame.draw_text(20, 120, "epd75", epd75.Font24, "red")
    return frame


def test_a_full_frame_is_on_the_screen_and_in_the_outputs(panel, out):
    frame = three_colours()
    panel.show(frame)
    assert panel.screen_frame() == frame
    assert panel.screen().getpixel((20, 20)) == (0, 0, 0)
    [refresh] = panel.refreshes()
    assert (refresh.kind, refresh.window, refresh.violations) == ("full", (0, 0, 800, 480), [])
    assert epd75.Frame.load_png(out / refresh.frame) == frame
    assert (out / "report.html").is_file()
    assert any(" REFRESH full " in line for line in panel.trace())
    assert panel.violations() == [] and panel.summary().startswith("epd-sim: 1 refresh, 0 violations")


def test_fast_mode_shows_red_as_white(panel):
    panel.show(three_colours(), mode="fast")
    assert panel.refreshes()[-1].kind == "fast"
    screen = panel.screen_frame()
    assert not screen.has_red() and screen.pixel(20, 20) == epd75.Color.black


def test_a_window_is_widened_to_whole_banks(panel):
    panel.show(epd75.Frame())
    frame = epd75.Frame("black")
    assert panel.show_window(frame, (13, 20, 10, 5)) == (8, 20, 16, 5)
    refresh = panel.refreshes()[-1]
    assert (refresh.kind, refresh.window) == ("partial", (8, 20, 16, 5))
    screen = panel.screen_frame()
    assert [screen.pixel(x, 22).name for x in (7, 8, 23, 24)] == ["white", "black", "black", "white"]


@pytest.mark.parametrize("window, error", [
    ((790, 0, 20, 10), epd75.BadArgument),
    ((0, 470, 8, 20), epd75.BadArgument),
    ((-8, 0, 8, 8), epd75.BadArgument),
    ((0, 0, 0, 8), epd75.BadArgument),
    ((0, 0, 8), TypeError),
    ("everywhere", TypeError),
])
def test_out_of_range_windows_are_exceptions(panel, window, error):
    with pytest.raises(error):
        panel.show_window(epd75.Frame(), window)
    assert panel.refreshes() == []


def test_clear_and_sleep(panel):
    panel.clear("red")
    assert panel.screen_frame() == epd75.Frame("red")
    panel.sleep()
    assert panel._module.panel_asleep()
    panel.show(epd75.Frame())  # the next operation wakes it
    assert panel.screen_frame() == epd75.Frame()


def test_the_context_manager_sleeps_and_closes(out):
    with epd75.Panel(out=out) as panel:
        panel.show(frame_from_art("r#"))
    assert panel.closed and panel._module.panel_asleep()
    assert "CMD 0x07" in (out / "trace.txt").read_text()
    for operation in (lambda: panel.show(epd75.Frame()), panel.sleep, lambda: panel.clear("white"),
                      lambda: panel.show_window(epd75.Frame(), (0, 0, 8, 8))):
        with pytest.raises(epd75.Closed, match="the panel is closed"):
            operation()
    assert len(panel.refreshes()) == 1  # the board's view stays readable
    with epd75.Panel() as again:  # the same board: the first gave its lines back
        again.show(epd75.Frame("black"))
    assert len(again.refreshes()) == 2 and again.screen_frame() == epd75.Frame("black")
    with epd75.Panel(sleep_after_refresh=False) as awake:
        awake.show(epd75.Frame())
        assert not awake._module.panel_asleep()
    assert awake.closed and awake._module.panel_asleep()


def test_a_fault_caught_in_the_with_block_stays_caught():
    with epd75.Panel(out=None, faults="busy-stuck") as panel:
        with pytest.raises(epd75.BusyTimeout):
            panel.show(epd75.Frame())
        failed_at = panel.now()
    # Not woken again for a sleep sequence it cannot take: no second wait of 60 s.
    assert panel.closed and panel.now() == failed_at


@pytest.mark.parametrize("faults, where, kind", [
    ("no-gpiochip", "open", epd75.NoGpioChip),
    ("busy-stuck", "show", epd75.BusyTimeout),
    (["no-spi"], "either", epd75.NoSpi),
    ("no-panel", "show", epd75.NoPanel),
])
def test_board_faults_raise_the_library_message(faults, where, kind):
    try:
        panel = epd75.Panel(out=None, faults=faults)
    except epd75.Error as error:
        assert where in ("open", "either") and str(error)
        assert type(error) is kind
        return
    assert where != "open"
    with pytest.raises(epd75.Error) as error:
        panel.show(epd75.Frame())
    assert str(error.value) and type(error.value) is kind
    panel.close()


def test_each_kind_of_fault_is_an_error_subclass_with_its_kind_named():
    kinds = {epd75.BadArgument: "bad_argument", epd75.Closed: "closed", epd75.OperationUnderWay: "operation_under_way",
             epd75.InUse: "in_use", epd75.BoardModelUnknown: "board_model", epd75.NoGpioChip: "no_gpio_chip",
             epd75.LineBusy: "line_busy", epd75.LineRefused: "line_refused", epd75.NoSpi: "no_spi",
             epd75.SpiWriteFailed: "spi_write", epd75.BusyTimeout: "busy_timeout",
             epd75.BusyUnreadable: "busy_unreadable", epd75.NoPanel: "no_panel", epd75.CareRefused: "care_refused"}
    for error, kind in kinds.items():
        assert issubclass(error, epd75.Error) and issubclass(error, RuntimeError)
        assert error.kind == kind and error.__module__ == "epd75" and error.__name__ in epd75.__all__
    assert epd75.Error.kind is None
    stuck = epd75.Panel(out=None, faults="busy-stuck")
    with pytest.raises(epd75.BusyTimeout) as raised:
        stuck.show(epd75.Frame())
    stuck.close()
    assert raised.value.kind == "busy_timeout" and "stayed low" in str(raised.value)


def test_bad_arguments(panel):
    for call, error in [
        (lambda: panel.show("frame"), TypeError),
        (lambda: panel.show(epd75.Frame(), mode="slow"), ValueError),
        (lambda: panel.clear("pink"), ValueError),
        (lambda: epd75.Panel(board="moon"), ValueError),
        (lambda: epd75.Panel(output="x"), TypeError),
        (lambda: epd75.Panel(faults="no-such-fault"), ValueError),
    ]:
        with pytest.raises(error):
            call()


def test_progress_is_reported_and_its_exceptions_come_out(panel):
    seen = []
    panel.set_progress(seen.append)
    panel.show(epd75.Frame())
    assert seen and all(0 <= f <= 1 for f in seen) and seen == sorted(seen)

    def fail(fraction):
        raise KeyError("from the callback")

    panel.set_progress(fail)
    with pytest.raises(KeyError, match="from the callback"):
        panel.show(epd75.Frame())
    panel.set_progress(lambda fraction: panel.sleep())
    with pytest.raises(epd75.OperationUnderWay, match="inside a progress callback"):
        panel.show(epd75.Frame())
    panel.set_progress(None)
    panel.show(epd75.Frame("black"))
    assert panel.screen_frame() == epd75.Frame("black")
    with pytest.raises(TypeError):
        panel.set_progress(3)


def test_the_gil_is_released_during_the_refresh_wait():
    panel = epd75.Panel(out=None, realtime=True)
    worker = threading.Thread(target=panel.show_window, args=(epd75.Frame(), (0, 0, 8, 8)))
    started = time.monotonic()
    worker.start()
    time.sleep(0.2)
    still_refreshing = worker.is_alive()  # the main thread ran while the partial refresh (1.5 s) went on
    worker.join()
    panel.close()
    assert still_refreshing and time.monotonic() - started > 1.0


@pytest.mark.skipif(importlib.util.find_spec("epd75._pi") is not None, reason="this build has the real board")
def test_the_real_board_missing_from_the_build_is_an_error():
    with pytest.raises(epd75.Error, match="lgpio"):
        epd75.Panel(board="pi")


def test_settings_from_the_environment_and_outputs_at_exit(tmp_path):
    program = "import epd75; epd75.Panel().close(); epd75.Panel().show(epd75.Frame('red'))"
    env = dict(os.environ, EPD_SIM_OUT=str(tmp_path / "env-out"))
    run = subprocess.run([sys.executable, "-c", program], env=env, capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert "epd-sim: 1 refresh, 0 violations" in run.stderr
    assert epd75.Frame.load_png(tmp_path / "env-out" / "screen.png") == epd75.Frame("red")
