"""The installed package: its files in Debian's Python path, importable from there alone."""
import os
import subprocess
import sys

from conftest import BUILD_DIR


def test_the_installed_package_imports_and_shows_a_frame(tmp_path):
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", str(BUILD_DIR), "--component", "python", "--prefix", str(prefix)],
                   check=True, capture_output=True)
    package = prefix / "lib" / "python3" / "dist-packages" / "epd75"
    names = sorted(p.name.split(".")[0] for p in package.iterdir())
    assert {"__init__", "_frame", "_virtual"} <= set(names)

    program = ("import epd75; assert epd75.__file__.startswith(%r), epd75.__file__\n"
               "with epd75.Panel(out=None) as panel: panel.show(epd75.Frame('red'))\n"
               "assert panel.screen_frame() == epd75.Frame('red')" % str(package))
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["PYTHONPATH"] = str(package.parent)
    run = subprocess.run([sys.executable, "-c", program], env=env, cwd=tmp_path, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
