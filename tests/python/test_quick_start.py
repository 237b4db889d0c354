"""The README's Python quick start, run as written from the repository's root."""
import os
import re
import subprocess
import sys

import epd75
from conftest import SOURCE_DIR


def test_the_readme_python_quick_start_runs_from_the_root(tmp_path):
    readme = (SOURCE_DIR / "README.md").read_text(encoding="utf-8")
    section = readme[readme.index("## Quick start"):readme.index("## Where to read on")]
    program = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    # From the root, where the C++ folder epd75/ is on the path before the
    # build tree's package (PYTHONPATH, as the README says).
    env = dict(os.environ, HOME=str(tmp_path), EPD_SIM_OUT=str(tmp_path / "out"))
    env.pop("XDG_STATE_HOME", None)
    run = subprocess.run([sys.executable, "-"], input=program, cwd=SOURCE_DIR, env=env, capture_output=True,
                         text=True)
    assert run.returncode == 0, run.stderr
    frame = epd75.Frame.load_png(tmp_path / "out" / "frames" / "001-full.png")
    assert frame.pixel(4, 4) == epd75.Color.black  # the heading's band
    assert epd75.Color.red in {frame.pixel(x, 150) for x in range(16, 400)}  # the big red temperature
