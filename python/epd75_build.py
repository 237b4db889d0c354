"""The build backend of `pip install .` (pyproject.toml): the project's CMake build makes the wheel.

    python3 -m pip install .                         # fetches nothing where cmake and pybind11-dev are installed
    python3 -m pip install --no-build-isolation .    # the same, in the calling environment

One CMake tree is configured for the interpreter that runs pip (Release at
-O2, the optimisation the tests and the Debian packages are built with; no
tests, no benchmarks) and builds the package's modules, the target
epd75-python (python/CMakeLists.txt): epd75._frame, epd75._virtual and, where
lgpio is found, epd75._pi. `cmake --install --component python --strip` lays
the package out, and the wheel is made of that folder. The backend needs
nothing but the standard library: where the system has no cmake or no
pybind11 CMake package (Debian: cmake, pybind11-dev), it asks pip for the PyPI
ones, which takes network.

Settings from the environment: EPD_PYTHON_BUILD_DIR, the CMake tree (default
build-python/ at the top of the source tree, kept between builds);
CMAKE_BUILD_PARALLEL_LEVEL, the build jobs (default: all processors).
"""
import base64
import hashlib
import io
import os
import pathlib
import re
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import zipfile

SOURCE = pathlib.Path(__file__).resolve().parents[1]
NAME = "epd75"
SUMMARY = "Frames and the panel of a 7.5-inch black/white/red e-paper display, on a Raspberry Pi or its virtual board"
# Where a system keeps pybind11's CMake package (Debian's pybind11-dev: /usr/lib/cmake/pybind11).
PYBIND11_CONFIG_DIRS = ("lib/cmake/pybind11", "share/cmake/pybind11", "lib64/cmake/pybind11")
# Folders of the source tree that a source archive leaves out: builds, outputs, the repository.
NOT_SOURCE = re.compile(r"^(\.git|build|build-.*|epd-sim-out|dist)$|\.egg-info$|^__pycache__$")


def _version():
    """The version in CMakeLists.txt's project() call."""
    return re.search(r"project\(epd75\s+VERSION\s+([0-9.]+)", (SOURCE / "CMakeLists.txt").read_text()).group(1)


def _metadata():
    readme = (SOURCE / "docs" / "python.md").read_text(encoding="utf-8")
    return (f"Metadata-Version: 2.1\nName: {NAME}\nVersion: {_version()}\nSummary: {SUMMARY}\nLicense: MIT\n"
            "Requires-Python: >=3.9\nClassifier: Programming Language :: Python :: 3\n"
            "Classifier: Operating System :: POSIX :: Linux\n"
            "Provides-Extra: pil\nRequires-Dist: Pillow ; extra == \"pil\"\n"
            f"Description-Content-Type: text/markdown\n\n{readme}")


def _system_pybind11():
    prefixes = [pathlib.Path(p) for p in os.environ.get("CMAKE_PREFIX_PATH", "").split(os.pathsep) if p]
    prefixes += [pathlib.Path("/usr"), pathlib.Path("/usr/local")]
    return any((prefix / folder / "pybind11Config.cmake").exists() for prefix in prefixes
               for folder in PYBIND11_CONFIG_DIRS)


def _wheel_tag():
    """interpreter-abi-platform of the running Python, as pip matches it (PEP 425)."""
    interpreter = {"cpython": "cp", "pypy": "pp"}.get(sys.implementation.name, sys.implementation.name)
    version = f"{sys.version_info[0]}{sys.version_info[1]}"
    abi = f"cp{version}{'d' if hasattr(sys, 'gettotalrefcount') else ''}" if interpreter == "cp" else "none"
    platform = re.sub(r"[-.]", "_", sysconfig.get_platform())
    if sys.maxsize <= 2**32:  # a 32-bit Python on a 64-bit kernel (Raspberry Pi OS armhf on a Pi 4)
        platform = {"linux_x86_64": "linux_i686", "linux_aarch64": "linux_armv7l"}.get(platform, platform)
    return f"{interpreter}{version}-{abi}-{platform}"


def _build_package(stage):
    """Builds the modules and installs the package epd75 into `stage`."""
    build = pathlib.Path(os.environ.get("EPD_PYTHON_BUILD_DIR") or SOURCE / "build-python").resolve()
    configure = ["cmake", "-S", str(SOURCE), "-B", str(build), f"-DPython3_EXECUTABLE={sys.executable}",
                 "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG",
                 "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG", "-DEPD_BUILD_PYTHON=ON", "-DEPD_BUILD_TESTS=OFF",
                 "-DEPD_BUILD_BENCH=OFF", "-DEPD_PYTHON_INSTALL_DIR=."]
    if not (build / "CMakeCache.txt").exists() and shutil.which("ninja"):
        configure += ["-G", "Ninja"]
    try:  # PyPI's pybind11, where pip brought it
        import pybind11
        configure.append(f"-Dpybind11_DIR={pybind11.get_cmake_dir()}")
    except ImportError:
        pass
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
    # pip shows a failed build's output; the progress goes to standard error like pip's own.
    run = {"check": True, "stdout": sys.stderr}
    subprocess.run(configure, **run)
    subprocess.run(["cmake", "--build", str(build), "--target", "epd75-python", "--parallel", jobs], **run)
    subprocess.run(["cmake", "--install", str(build), "--component", "python", "--prefix", str(stage), "--strip"],
                   **run)
    return stage / NAME


def _record_line(path, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{path},sha256={digest},{len(data)}\n"


# The hooks pip calls (PEP 517).

def get_requires_for_build_wheel(config_settings=None):
    requires = []
    if not shutil.which("cmake"):
        requires.append("cmake>=3.25")
    if not _system_pybind11():
        requires.append("pybind11>=2.10")
    return requires


def get_requires_for_build_sdist(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    tag = _wheel_tag()
    dist_info = f"{NAME}-{_version()}.dist-info"
    wheel = pathlib.Path(wheel_directory) / f"{NAME}-{_version()}-{tag}.whl"
    with tempfile.TemporaryDirectory() as stage:
        package = _build_package(pathlib.Path(stage))
        files = [(f"{NAME}/{p.relative_to(package).as_posix()}", p.read_bytes())
                 for p in sorted(package.rglob("*")) if p.is_file() and "__pycache__" not in p.parts]
    files += [(f"{dist_info}/METADATA", _metadata().encode()),
              (f"{dist_info}/WHEEL", f"Wheel-Version: 1.0\nGenerator: {NAME} python/epd75_build.py\n"
                                     f"Root-Is-Purelib: false\nTag: {tag}\n".encode()),
              (f"{dist_info}/top_level.txt", f"{NAME}\n".encode()),
              (f"{dist_info}/LICENSE", (SOURCE / "LICENSE").read_bytes())]
    record = "".join(_record_line(path, data) for path, data in files) + f"{dist_info}/RECORD,,\n"
    # Fixed dates and modes: the same build makes the same wheel.
    with zipfile.ZipFile(wheel, "w", zipfile.ZIP_DEFLATED) as archive:
        for path, data in files + [(f"{dist_info}/RECORD", record.encode())]:
            info = zipfile.ZipInfo(path, date_time=(1980, 1, 1, 0, 0, 0))
            info.external_attr = 0o644 << 16
            archive.writestr(info, data, zipfile.ZIP_DEFLATED)
    return wheel.name


def build_sdist(sdist_directory, config_settings=None):
    """The whole source tree (the CMake build needs all of it), without builds and the repository."""
    base = f"{NAME}-{_version()}"
    archive_path = pathlib.Path(sdist_directory) / f"{base}.tar.gz"

    def leave_out(info):
        return None if any(NOT_SOURCE.search(part) for part in pathlib.PurePath(info.name).parts[1:]) else info

    with tarfile.open(archive_path, "w:gz", format=tarfile.PAX_FORMAT) as archive:
        for entry in sorted(SOURCE.iterdir()):
            archive.add(entry, arcname=f"{base}/{entry.name}", filter=leave_out)
        metadata = _metadata().encode()
        info = tarfile.TarInfo(f"{base}/PKG-INFO")
        info.size = len(metadata)
        archive.addfile(info, fileobj=io.BytesIO(metadata))
    return archive_path.name
