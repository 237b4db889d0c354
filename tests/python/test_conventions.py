"""Python as Pi programs use it: pictures straight to show(), the version and the
module's names, the border of an open panel, the board chosen for the machine,
and a second Panel with the same board options."""
import importlib.util
import os
import re
import subprocess
import sys

import pytest
from PIL import Image

import epd75
from conftest import SOURCE_DIR

SECOND = dict(spi_channel=1, reset_pin=5, dc_pin=6, busy_pin=13)


def test_the_version_is_the_projects_and_the_namespace_is_the_api():
    project = re.search(r"project\(epd75\s+VERSION\s+([0-9.]+)", (SOURCE_DIR / "CMakeLists.txt").read_text())
    assert epd75.__version__ == project.group(1)
    assert sorted(name for name in dir(epd75) if not name.startswith("_")) == sorted(epd75.__all__)


def test_show_takes_a_pillow_image_or_a_numpy_array_through_the_import_options(tmp_path):
    numpy = pytest.importorskip("numpy")
    photo = Image.new("LA", (300, 120), (0, 255))
    photo.paste((255, 255), (0, 0, 150, 120))  # left half white, right half black
    options = dict(fit="contain", background="red", dither="none")
    wanted = epd75.Frame.from_image(photo, **options)
    assert wanted.has_red()  # the bands above and below
    with epd75.Panel(board="virtual", out=tmp_path, state_file=None, care="warn") as panel:
        panel.show(photo, **options)
        assert panel.screen_frame() == wanted
        panel.show(numpy.asarray(photo.convert("RGB")), "fast", fit="cover")
        assert panel.screen_frame() == epd75.Frame.from_image(photo.convert("L"), fit="cover")
        with pytest.raises(TypeError, match="import options .*fit.* not for a Frame"):
            panel.show(epd75.Frame(), fit="cover")
        with pytest.raises(TypeError, match="takes a PIL.Image.Image or a numpy array, not int"):
            panel.show(7)
        assert len(panel.refreshes()) == 2


def test_set_border_on_an_open_panel_takes_effect_at_the_next_refresh(tmp_path):
    with epd75.Panel(board="virtual", out=tmp_path, state_file=None, care="warn") as panel:
        borders = []
        for border in (None, "black", "red", "white"):
            panel.set_border(border)
            panel.show(epd75.Frame())
            borders.append(panel.refreshes()[-1].config.border)
        assert borders == ["white", "black", "red", "white"]
        with pytest.raises(ValueError, match="border must be"):
            panel.set_border("green")
    with pytest.raises(epd75.Error, match="closed"):
        panel.set_border("black")


PI_4 = b"Raspberry Pi 4 Model B Rev 1.4\0"


@pytest.mark.parametrize("model, variable, options, board", [
    (None, None, {}, "virtual"),
    (b"Pine64 RockPro64\0", None, {}, "virtual"),
    (PI_4, None, {}, "pi"),
    (b"Raspberry Pi 5 Model B Rev 1.0\0", None, {}, "pi"),
    (PI_4, "virtual", {}, "virtual"),
    (None, "pi", {}, "pi"),
    (PI_4, None, {"out": None}, "virtual"),  # the virtual board's options choose it
])
def test_auto_is_the_real_board_on_a_pi_and_the_virtual_one_elsewhere(tmp_path, monkeypatch, model, variable,
                                                                      options, board):
    tree = tmp_path / "model"
    if model is not None:
        tree.write_bytes(model)
    monkeypatch.setattr(epd75, "_DEVICE_TREE_MODEL", str(tree))
    if variable is None:
        monkeypatch.delenv("EPD75_BOARD", raising=False)
    else:
        monkeypatch.setenv("EPD75_BOARD", variable)
    assert epd75._auto_board(options)[0] == board


def run_auto(program, tmp_path, model=None):
    """Runs `program` after `import epd75` with the device tree's model `model` (None: none), no EPD75_BOARD."""
    tree = tmp_path / "model"
    if model is not None:
        tree.write_bytes(model)
    env = {k: v for k, v in os.environ.items() if k != "EPD75_BOARD"}
    env.update(EPD_SIM_OUT=str(tmp_path / "out"), HOME=str(tmp_path))
    prologue = f"import epd75\nepd75._DEVICE_TREE_MODEL = {str(tree)!r}\n"
    return subprocess.run([sys.executable, "-c", prologue + program], env=env, capture_output=True, text=True,
                          cwd=tmp_path)


def test_auto_says_once_that_it_chose_the_virtual_board(tmp_path):
    run = run_auto("with epd75.Panel(state_file=None) as a, epd75.Panel(state_file=None, spi_channel=1, reset_pin=5,"
                   " dc_pin=6, busy_pin=13) as b:\n    a.show(epd75.Frame('red'))\nprint(a.board, b.board)\n",
                   tmp_path)
    assert run.returncode == 0, run.stderr
    assert run.stdout == "virtual virtual\n"
    said = [line for line in run.stderr.splitlines() if line.startswith("epd75:")]
    assert said == [f'epd75: board="auto" is the virtual board, its pictures in {tmp_path / "out"}/ '
                    f'(no Raspberry Pi here ({tmp_path / "model"}: none))']
    assert (tmp_path / "out" / "frames" / "001-full.png").is_file()


def test_auto_on_a_pi_without_the_real_board_built_says_so(tmp_path):
    if importlib.util.find_spec("epd75._pi") is not None:
        pytest.skip("this build has the real board: Panel() would open it")
    run = run_auto("epd75.Panel(state_file=None)\n", tmp_path, PI_4)
    assert run.returncode == 1
    assert "epd75.Error: the real board is not part of this build of epd75" in run.stderr
    assert "Raspberry Pi 4 Model B Rev 1.4" in run.stderr and "EPD75_BOARD=virtual" in run.stderr
    assert not (tmp_path / "out").exists()


def test_a_second_panel_with_the_same_board_options_shares_the_board(tmp_path):
    options = dict(board="virtual", out=tmp_path / "out", faults=[], state_file=None)
    with epd75.Panel(**options) as first, epd75.Panel(**options, **SECOND) as second:
        first.show(epd75.Frame("red"))
        second.show(epd75.Frame("black"))
        assert first.screen_frame() == epd75.Frame("red") and second.screen_frame() == epd75.Frame("black")
        with pytest.raises(epd75.Error, match="close it before the board starts afresh with new options"):
            epd75.Panel(board="virtual", out=tmp_path / "out", realtime=True, spi_channel=1, spi_device=1)
    assert (tmp_path / "out" / "spidev0.1" / "frames" / "001-full.png").is_file()
