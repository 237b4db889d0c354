"""Programs nobody here wrote, run under the kernel emulator as a Pi user
runs them: Debian's gpiod tools, python3-libgpiod and python3-spidev, and a
small panel program written with them (panel_program.py). Each runs in a
process of its own with the emulator preloaded (EPD_KERNEL_PRELOAD) and an
output folder of its own."""
import os
import re
import subprocess
import textwrap
import time

import pytest
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
LIMIT = 60  # seconds a client may take before it counts as hung

# This machine's clients by default: Debian's gpiod tools on the PATH and its
# Python with Debian's spidev and gpiod modules. For a Pi's processor, the
# target's own: EPD_CLIENT_QEMU runs them under qemu-user (the emulator in
# EPD_KERNEL_PRELOAD is then the target's), EPD_CLIENT_ROOT is where the
# target's gpiod, python3-libgpiod and python3-spidev packages are unpacked
# and EPD_CLIENT_PYTHON the target's interpreter (scripts/cross sets them).
QEMU = os.environ.get("EPD_CLIENT_QEMU")
ROOT = os.environ.get("EPD_CLIENT_ROOT")
PYTHON = os.environ.get("EPD_CLIENT_PYTHON", "/usr/bin/python3")


def command(argv):
    """argv as this machine starts it: a tool from the clients' root, under qemu-user where set."""
    if ROOT and os.path.exists(os.path.join(ROOT, "usr", "bin", argv[0])):
        argv = [os.path.join(ROOT, "usr", "bin", argv[0])] + argv[1:]
    if QEMU:
        return [QEMU, "-E", "LD_PRELOAD=" + os.environ["EPD_KERNEL_PRELOAD"]] + argv
    return argv


def environment(out, env=None):
    environment = {k: v for k, v in os.environ.items() if not k.startswith("EPD_SIM_")}
    environment["EPD_SIM_OUT"] = str(out)
    if not QEMU:
        environment["LD_PRELOAD"] = os.environ["EPD_KERNEL_PRELOAD"]
    if ROOT:
        environment["PYTHONPATH"] = os.path.join(ROOT, "usr", "lib", "python3", "dist-packages")
    environment.update(env or {})
    return environment


def run(argv, out, env=None, **kwargs):
    return subprocess.run(command(argv), env=environment(out, env), capture_output=True, text=True, timeout=LIMIT,
                          **kwargs)


def python(code, out, env=None):
    return run([PYTHON, "-c", textwrap.dedent(code)], out, env)


def trace(out):
    with open(os.path.join(out, "trace.txt")) as f:
        return f.read()


# ---- the gpiod tools ----


def test_gpiodetect_lists_the_pis_chips(tmp_path):
    result = run(["gpiodetect"], tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "gpiochip0 [pinctrl-bcm2711] (58 lines)\ngpiochip1 [raspberrypi-exp-gpio] (8 lines)\n"
    pi5 = run(["gpiodetect"], tmp_path, {"EPD_SIM_KERNEL": "pi5-gpiochip0"})
    assert pi5.stdout.splitlines()[0] == "gpiochip0 [pinctrl-rp1] (54 lines)", pi5.stderr


def test_gpioinfo_names_the_lines_and_their_users(tmp_path):
    result = run(["gpioinfo", "gpiochip0"], tmp_path)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0] == "gpiochip0 - 58 lines:"
    assert re.search(r'line\s+8:\s+"GPIO8"\s+"spi0 CS0"\s+output\s+active-low \[used\]', result.stdout)
    assert re.search(r'line\s+24:\s+"GPIO24"\s+unused\s+input', result.stdout)
    held = run(["gpioinfo", "gpiochip0"], tmp_path, {"EPD_SIM_KERNEL": "line-held=24"})
    assert re.search(r'line\s+24:\s+"GPIO24"\s+"lg"\s+input\s+active-high \[used\]', held.stdout), held.stdout


def test_gpioget_and_gpioset_drive_the_boards_lines(tmp_path):
    get = run(["gpioget", "gpiochip0", "24", "5"], tmp_path)
    assert (get.returncode, get.stdout) == (0, "1 0\n"), get.stderr  # the idle panel's busy line, a free line
    put = run(["gpioset", "gpiochip0", "17=0"], tmp_path)
    assert put.returncode == 0, put.stderr
    assert "CLAIM out 17 0 0" in trace(tmp_path)
    busy = run(["gpioset", "gpiochip0", "8=1"], tmp_path)
    assert busy.returncode != 0 and "Device or resource busy" in busy.stderr  # the SPI controller's chip select


def test_gpio_tools_fail_as_on_a_pi_without_access(tmp_path):
    result = run(["gpioget", "gpiochip0", "24"], tmp_path, {"EPD_SIM_KERNEL": "no-access"})
    assert result.returncode != 0
    assert "Permission denied" in result.stderr


def test_gpiomon_waits_for_edges_until_interrupted(tmp_path):
    monitor = subprocess.Popen(command(["gpiomon", "gpiochip0", "24"]), env=environment(tmp_path),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    with pytest.raises(subprocess.TimeoutExpired):
        monitor.wait(timeout=0.5)  # no edge comes: it waits, neither failing nor spinning to an end
    monitor.send_signal(2)
    out, err = monitor.communicate(timeout=LIMIT)
    assert monitor.returncode == 0, err
    assert out == ""


# ---- the processes of one Pi ----


def one_pi(folder):
    os.makedirs(folder)
    return {"EPD_SIM_KERNEL_DIR": str(folder)}


def test_a_line_another_process_holds_shows_its_user_and_is_busy(tmp_path):
    pi = one_pi(tmp_path / "pi")
    holder = subprocess.Popen(command(["gpioset", "--mode=signal", "gpiochip0", "17=1", "24=0"]),
                              env=environment(tmp_path / "holder", pi), stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
    try:
        used = re.compile(r'line\s+17:\s+"GPIO17"\s+"gpioset"\s+output\s+active-high \[used\]')
        deadline = time.monotonic() + 10
        while True:  # until the holder has its lines
            info = run(["gpioinfo", "gpiochip0"], tmp_path, pi)
            if used.search(info.stdout) or holder.poll() is not None or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        assert used.search(info.stdout), info.stdout
        assert re.search(r'line\s+24:\s+"GPIO24"\s+"gpioset"\s+output\s+active-high \[used\]', info.stdout)
        assert re.search(r'line\s+25:\s+"GPIO25"\s+unused\s+input', info.stdout)
        # Another Pi (another folder, or none) has lines of its own.
        for other in (one_pi(tmp_path / "other"), {}):
            assert re.search(r'line\s+17:\s+"GPIO17"\s+unused', run(["gpioinfo", "gpiochip0"], tmp_path, other).stdout)
        busy = run(["gpioget", "gpiochip0", "24"], tmp_path, pi)
        assert busy.returncode != 0 and "Device or resource busy" in busy.stderr, busy.stderr
        # The v2 interface, as lgpio speaks it: the line's user, and a request refused.
        probe = run([os.environ["EPD_KERNEL_PROBE"]], tmp_path, pi)
        assert "line 24: gpioset\nrequest 17 24 25: EBUSY\n" in probe.stdout, probe.stdout + probe.stderr
        assert run(["gpioset", "gpiochip0", "25=1"], tmp_path, pi).returncode == 0  # a free line is anyone's
    finally:
        holder.kill()  # no chance to let go of its lines: they go with the process
        holder.wait(timeout=LIMIT)
    info = run(["gpioinfo", "gpiochip0"], tmp_path, pi)
    assert re.search(r'line\s+17:\s+"GPIO17"\s+unused', info.stdout), info.stdout
    probe = run([os.environ["EPD_KERNEL_PROBE"]], tmp_path, pi)
    assert "line 24: free\nrequest 17 24 25: granted\n" in probe.stdout, probe.stdout + probe.stderr


def test_a_shared_folder_that_cannot_be_used_stops_the_program(tmp_path):
    result = run(["gpioinfo", "gpiochip0"], tmp_path, {"EPD_SIM_KERNEL_DIR": str(tmp_path / "absent")})
    assert result.returncode == 2
    assert re.search(r"epd-sim: EPD_SIM_KERNEL_DIR: cannot use .*/absent/lines-pi4: No such file or directory",
                     result.stderr), result.stderr


# ---- python3-libgpiod ----


def test_libgpiod_requests_show_their_consumer_and_drive_the_lines(tmp_path):
    result = python(
        """
        import gpiod
        chip = gpiod.Chip("gpiochip0")
        print(chip.name(), chip.label(), chip.num_lines())
        reset = chip.get_line(17)
        reset.request(consumer="my-panel", type=gpiod.LINE_REQ_DIR_OUT, default_vals=[1])
        seen = gpiod.Chip("/dev/gpiochip0").get_line(17)
        print(seen.consumer(), seen.is_used(), seen.direction() == gpiod.Line.DIRECTION_OUTPUT)
        reset.set_value(0)
        print(reset.get_value())
        reset.release()
        seen.update()
        print(seen.consumer(), seen.is_used())
        busy = chip.get_line(24)
        busy.request(consumer="my-panel", type=gpiod.LINE_REQ_EV_BOTH_EDGES)
        print(busy.event_wait(sec=5), busy.get_value())
        import os
        print(sorted(n for n in os.listdir("/dev") if n.startswith(("gpiochip", "spidev"))))
        """, tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout == ("gpiochip0 pinctrl-bcm2711 58\nmy-panel True True\n0\nNone False\nFalse 1\n"
                             "['gpiochip0', 'gpiochip1', 'spidev0.0', 'spidev0.1']\n")
    assert "CLAIM out 17 0 1" in trace(tmp_path)


# ---- python3-spidev ----


SPIDEV_SETUP = """
    import spidev
    spi = spidev.SpiDev()
    spi.open(0, 1)
    print(spi.mode, spi.cshigh, spi.bits_per_word, spi.max_speed_hz)
    spi.mode = 0
    spi.max_speed_hz = 4000000
    print(spi.mode, spi.max_speed_hz)
    for name, value in (("cshigh", False), ("lsbfirst", True), ("bits_per_word", 16), ("max_speed_hz", 0)):
        try:
            setattr(spi, name, value)
            print(name, "taken")
        except (OSError, TypeError) as e:
            print(name, type(e).__name__)
    spi.writebytes2(bytes(range(256)) * 20)
    print(spi.xfer2([1, 2, 3]), spi.xfer([4]), spi.readbytes(2))
    """


def test_spidev_takes_the_usual_setup_and_an_unwired_device_is_an_empty_bus(tmp_path):
    result = python(SPIDEV_SETUP, tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "0 True 8 125000000",
        "0 4000000",
        "cshigh OSError",  # as on a Pi: its chip selects are active high and stay so
        "lsbfirst OSError",
        "bits_per_word OSError",
        "max_speed_hz OSError",
        "[0, 0, 0] [0] [0, 0]",
    ]
    # No panel on spidev0.1 unless one is wired there: nothing on the board, no panel, no files of one.
    assert trace(tmp_path).splitlines() == ["# epd-sim trace 2"]
    assert not os.path.exists(os.path.join(tmp_path, "spidev0.1"))


def test_spidev_bytes_reach_a_panel_wired_there(tmp_path):
    result = python(SPIDEV_SETUP, tmp_path, {"EPD_SIM_PANELS": "0.0:17,25,24 0.1:27,22,23"})
    assert result.returncode in (0, 3), result.stderr  # bytes that are no panel's commands may be violations
    # The link opened at the clock set; 5,120 bytes in writes of spidev's 4,096-byte buffer.
    lines = trace(os.path.join(tmp_path, "spidev0.1")).splitlines()[1:3]
    assert [line.split(" ", 1)[1] for line in lines] == [
        "SPIOPEN 0 1 4000000 0 0",
        "SPIRUN 2 4096 5120 670222CB 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \u2026",
    ]


# ---- a panel program, and programs that only sleep or fork ----


def test_a_panel_program_with_time_sleep_shows_its_frame_without_violations(tmp_path):
    result = run([PYTHON, os.path.join(HERE, "panel_program.py")], tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "shown\n"
    assert re.search(r"epd-sim: 1 refresh, 0 violations, 17\.\d+ s on the board clock", result.stderr), result.stderr
    frame = Image.open(os.path.join(tmp_path, "frames", "001-full.png")).convert("RGB")
    assert frame.getpixel((100, 240)) == (0, 0, 0)
    assert frame.getpixel((300, 240)) == (255, 255, 255)
    assert frame.getpixel((600, 240)) == (208, 0, 0)
    assert frame.getpixel((600, 50)) == (255, 255, 255)


def test_frames_past_their_limit_are_not_written(tmp_path):
    result = run([PYTHON, os.path.join(HERE, "panel_program.py"), "3"], tmp_path, {"EPD_SIM_FRAMES_LIMIT": "2"})
    assert result.returncode == 0, result.stderr
    assert "3 refreshes, 0 violations" in result.stderr
    assert sorted(os.listdir(os.path.join(tmp_path, "frames"))) == ["001-full.png", "002-full.png"]
    assert re.search(r"^[\d.]+ REFRESH full 0 0 799 479 17\.100000 -$", trace(tmp_path), re.M)


def test_on_the_real_clock_time_sleep_makes_a_reset_pulse_and_waits_out_power_on(tmp_path):
    # The program's first half, power on and off, in wall time.
    result = python(
        """
        import time, gpiod, spidev
        chip = gpiod.Chip("gpiochip0")
        reset, dc, busy = (chip.get_line(n) for n in (17, 25, 24))
        reset.request(consumer="panel", type=gpiod.LINE_REQ_DIR_OUT, default_vals=[1])
        dc.request(consumer="panel", type=gpiod.LINE_REQ_DIR_OUT, default_vals=[0])
        busy.request(consumer="panel", type=gpiod.LINE_REQ_DIR_IN)
        spi = spidev.SpiDev()
        spi.open(0, 0)
        spi.max_speed_hz = 4000000
        reset.set_value(0); time.sleep(0.01); reset.set_value(1); time.sleep(0.01)
        start = time.monotonic()
        spi.writebytes2([0x04])
        while busy.get_value() == 0:
            time.sleep(0.01)
        print("power on took %.2f s" % (time.monotonic() - start))
        spi.writebytes2([0x02])
        while busy.get_value() == 0:
            time.sleep(0.01)
        """, tmp_path, {"EPD_SIM_REALTIME": "1"})
    assert result.returncode == 0, result.stderr
    assert re.fullmatch(r"power on took 0\.1\d s\n", result.stdout), result.stdout
    assert "0 violations" in result.stderr


def test_a_program_that_floods_the_trace_is_cut_at_its_limit(tmp_path):
    # A sensor loop: a trigger pulse, 10 µs, again.
    result = python(
        """
        import time, gpiod
        line = gpiod.Chip("gpiochip0").get_line(5)
        line.request(consumer="sonar", type=gpiod.LINE_REQ_DIR_OUT)
        for i in range(20000):
            line.set_value(i & 1)
            time.sleep(0.00001)
        """, tmp_path, {"EPD_SIM_TRACE_LIMIT": "64K"})
    assert result.returncode == 0, result.stderr
    lines = trace(tmp_path).splitlines()
    assert sum(len(line) + 1 for line in lines[:-2]) <= 65536
    assert lines[-2].startswith("# the trace stops here: it reached its limit of 65,536 bytes")
    assert re.fullmatch(r"# left out past the limit: [\d,]+ lines from [\d.]+ to [\d.]+ s "
                        r"\(GPIO [\d,]+, SLEEP [\d,]+, FREE 1, CLOSE 1\)", lines[-1]), lines[-1]


def test_a_program_that_only_sleeps_ends_saying_why(tmp_path):
    result = python(
        """
        import time, spidev
        spidev.SpiDev().open(0, 0)
        while True:
            time.time()
            time.sleep(60)
        """, tmp_path)
    assert result.returncode == 0, result.stderr
    assert "the program had only slept for 600 s of board time (EPD_SIM_IDLE_EXIT)" in result.stderr


def test_fork_during_another_threads_transfers_gives_children_that_end(tmp_path):
    result = python(
        """
        import os, threading, time, spidev, gpiod
        spi = spidev.SpiDev()
        spi.open(0, 0)
        line = gpiod.Chip("gpiochip0").get_line(5)
        line.request(consumer="show", type=gpiod.LINE_REQ_DIR_OUT)
        done = threading.Event()
        def show():
            while not done.is_set():
                spi.writebytes2(bytes(4096))
                line.set_value(1)
                time.sleep(0.001)
        shower = threading.Thread(target=show)
        shower.start()
        statuses = []
        for _ in range(20):
            child = os.fork()
            if child == 0:
                time.time()
                time.sleep(0.001)
                spi.xfer2([0])
                os._exit(0)
            statuses.append(os.waitpid(child, 0)[1])
        done.set()
        shower.join()
        print(statuses.count(0))
        """, tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "20\n"
