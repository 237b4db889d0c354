"""The panel service as the Python tests run it: a process in a folder of
the test's own (epd-show-sim --serve on the virtual board, or a fixture
program), its log in a file there, ended by stop() or, where a failed test
left it running, by the folder fixture; and pictures made on the spot."""

import os
import signal
import struct
import subprocess
import tempfile
import zlib


def png(width, height, pixel):
    """An RGB PNG, each pixel pixel(x, y) -> (r, g, b)."""
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


def solid(rgb, width=40, height=30):
    return png(width, height, lambda x, y: rgb)


def sim_environment(folder, env=None):
    """The environment of a service on the virtual board: its frames and its
    state in folder, plain log lines (not journald's), then env's own."""
    environment = dict(os.environ, EPD_SIM_OUT=os.path.join(folder, "out"),
                       EPD75_STATE_DIR=os.path.join(folder, "state"))
    environment.pop("JOURNAL_STREAM", None)
    environment.update(env or {})
    return environment


class ServiceProcess:
    """argv running in folder with env, its standard error (and, unless
    piped, its standard output) in folder/log_name, written anew or, with
    append, after the earlier runs' lines."""

    running_ones = []

    def __init__(self, argv, env, folder, log_name, pipe_stdio=False, append=False):
        ServiceProcess.running_ones.append(self)
        self.folder = folder
        self.log_path = os.path.join(folder, log_name)
        self.stderr = open(self.log_path, "ab" if append else "wb")
        pipe = subprocess.PIPE if pipe_stdio else None
        self.process = subprocess.Popen(argv, stdin=pipe, stdout=pipe or self.stderr, stderr=self.stderr, env=env,
                                        cwd=folder)

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")

    def running(self):
        return self.process.poll() is None

    def ask_to_stop(self, sig):
        self.process.send_signal(sig)

    def stop(self, sig=signal.SIGTERM):
        """Ends the service (waiting up to 60 s before it is killed); its exit status."""
        if self.process.poll() is None:
            self.ask_to_stop(sig)
            try:
                self.process.wait(60)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.stderr.close()
        return self.process.returncode


def service_folder(prefix):
    """A fixture's body: a fresh folder, and afterwards no service left running."""
    with tempfile.TemporaryDirectory(prefix=prefix) as path:
        try:
            yield path
        finally:
            while ServiceProcess.running_ones:
                left = ServiceProcess.running_ones.pop()
                if left.process.poll() is None:
                    left.process.kill()
                    left.process.wait()
                if not left.stderr.closed:
                    left.stderr.close()
