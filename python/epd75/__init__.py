"""Frames and the panel of the 7.5-inch black/white/red e-paper display.

    import epd75
    from PIL import Image, ImageOps

    frame = epd75.Frame.from_image(ImageOps.exif_transpose(Image.open("photo.jpg")), fit="cover")
    with epd75.Panel() as panel:   # the real board on a Raspberry Pi, the virtual one elsewhere
        panel.show(frame)

Frame needs no board. A Panel is on the virtual board (an lgpio stand-in with
a panel emulator, on any machine) or on the real board over liblgpio; each is
a module of its own (epd75._virtual, epd75._pi), loaded when first asked for.
"""

import atexit as _atexit
import importlib as _importlib
import os as _os
import sys as _sys
import time as _time
import weakref as _weakref


def _built_for_another_python(error):
    """The ImportError that names the Python the extension modules were built for, where it is not this one."""
    try:
        from ._build_info import PYTHON_EXECUTABLE, PYTHON_VERSION
    except ImportError:
        return None
    if _sys.version_info[:2] == tuple(PYTHON_VERSION):
        return None
    built = "%d.%d" % tuple(PYTHON_VERSION)
    this = "%d.%d" % _sys.version_info[:2]
    return ImportError(f"epd75 was built for Python {built} ({PYTHON_EXECUTABLE}); this is Python {this} "
                       f"({_sys.executable}), which cannot load its extension modules. Run it with Python {built}, "
                       f"install python3-epd75 for this Python, or build epd75 for it from source: "
                       f"{_sys.executable} -m pip install <epd75 source folder> (docs/python.md)", name=error.name)


try:
    from ._frame import (HEIGHT, PLANE_BYTES, WIDTH, Align, Color, Dither, Error, Fit, Font, Font8, Font12, Font16,
                         Font20, Font24, Frame, FreeTypeFont, LineStyle, Mirror, Mode, Palette, Red, TextBox)
    # Error's subclasses, one a kind of fault; each has the kind's name as `kind`.
    from ._frame import (BadArgument, BoardModelUnknown, BusyTimeout, BusyUnreadable, CareRefused, Closed, InUse,
                         LineBusy, LineRefused, NoGpioChip, NoPanel, NoSpi, OperationUnderWay, SpiWriteFailed)
except ImportError as _error:
    _wrong_python = _built_for_another_python(_error)
    if _wrong_python is None:
        raise
    raise _wrong_python from None
from ._build_info import VERSION as __version__

__all__ = ["Align", "Color", "Dither", "Error", "Fit", "Font", "Font8", "Font12", "Font16", "Font20", "Font24", "Frame",
           "FreeTypeFont", "HEIGHT", "LineStyle", "Mirror", "Mode", "Palette", "Panel", "PLANE_BYTES", "Red", "TextBox",
           "WIDTH", "now", "sleep"]
_ERRORS = (BadArgument, BoardModelUnknown, BusyTimeout, BusyUnreadable, CareRefused, Closed, InUse, LineBusy,
           LineRefused, NoGpioChip, NoPanel, NoSpi, OperationUnderWay, SpiWriteFailed)
__all__ += [error.__name__ for error in _ERRORS]

for _type in (Align, Color, Dither, Error, Fit, Font, Frame, FreeTypeFont, LineStyle, Mirror, Mode, Palette, Red,
              TextBox) + _ERRORS:
    _type.__module__ = "epd75"

_BOARD_MODULES = {"virtual": "epd75._virtual", "pi": "epd75._pi"}
_DEFAULT = object()  # the state file's default place
_open_panels = _weakref.WeakSet()  # closed at the end of the program
_last_module = None  # the board of the last Panel made
_VIRTUAL_OPTIONS = ("out", "faults", "realtime", "idle_exit")
# What board="auto" looks at: the device tree's model, and the variable
# that names the board outright.
_DEVICE_TREE_MODEL = "/proc/device-tree/model"
_BOARD_VARIABLE = "EPD75_BOARD"
_auto_said = False  # the choice of board="auto" is printed once a process


def _auto_board(options):
    """board="auto": (board, why) for this machine."""
    named = _os.environ.get(_BOARD_VARIABLE, "")
    if named:
        if named not in _BOARD_MODULES:
            raise ValueError(f'{_BOARD_VARIABLE} must be "virtual" or "pi", not {named!r}')
        return named, f"{_BOARD_VARIABLE}={named}"
    if options:
        return "virtual", ("option " if len(options) == 1 else "options ") + ", ".join(sorted(options)) + \
            " of the virtual board given"
    try:
        with open(_DEVICE_TREE_MODEL, "rb") as model_file:
            model = model_file.read().rstrip(b"\0").decode("utf-8", "replace").strip()
    except OSError:
        model = ""
    if model.startswith("Raspberry Pi"):
        return "pi", f"this is a {model}"
    return "virtual", f"no Raspberry Pi here ({_DEVICE_TREE_MODEL}: {model or 'none'})"


def _board_module(board):
    name = _BOARD_MODULES.get(board)
    if name is None:
        raise ValueError(f'board must be "auto", "virtual" or "pi", not {board!r}')
    try:
        return _importlib.import_module(name)
    except ModuleNotFoundError as error:
        if error.name != name:
            raise
        raise Error("the real board is not part of this build of epd75: it is built where lgpio "
                    "(liblgpio-dev) is found, on a Raspberry Pi") from None


class Panel:
    """The panel, opened on `board`: "auto" (default), "virtual" or "pi".

    "auto" is the real board on a Raspberry Pi (its device tree's model says
    so) and the virtual board elsewhere, or the board that EPD75_BOARD names
    ("virtual" runs a Pi program on the virtual board); the virtual board's
    options below choose it too. The choice is printed on stderr, once.

    Its wiring, the panel's usual one by default; a second panel on the same
    Pi takes the other chip select (spi_channel=1) and lines of its own:
      spi_device, spi_channel   the SPI device /dev/spidevD.C (0, 0)
      reset_pin, dc_pin, busy_pin  GPIO lines (17, 25, 24)
      spi_hz                    the link clock (8,000,000)
    On the virtual board a wiring it does not have yet is wired to it.

    The border and the care of the panel (its data sheet's rules):
      border       "white" (the default), "black", "red" or "floating"
      care         a refresh sooner than min_interval after the last one:
                   "wait" (default), "warn" (at once, with a note) or "refuse"
      min_interval seconds between refreshes, a finite number (180)
      full_after_partials  a full refresh after this many partial ones (5; 0: never)
      sleep_after_refresh  deep sleep after each refresh (True)
      state_file   where the last refresh's time is kept across processes:
                   the default place, None for none, or a path

    On the virtual board, without the options below the board takes its
    settings from the environment, as any program linked with it does
    (EPD_SIM_OUT, default epd-sim-out, EPD_SIM_FAULT, EPD_SIM_REALTIME,
    EPD_SIM_IDLE_EXIT, EPD_SIM_PANELS) and writes its outputs as it goes and
    at the end of the process. With any of them the board starts afresh
    with them instead (refused while another Panel is open):
      out        folder for frames/, screen.png, report.html, trace.txt; None: no files
      faults     faults to inject: a comma list or a list ("busy-stuck", "no-panel", ...)
      realtime   True: sleeps and busy periods take wall time
      idle_exit  seconds of only sleeping after which the board ends the program (SystemExit); 0: never

    Operations that refresh return the notes they have (a wait for the
    interval, a full refresh made of a partial one); failures raise
    epd75.Error with the library's message. As a context manager the panel
    is put to sleep and closed on exit; panels still open when the program
    ends are closed then.
    """

    def __init__(self, board="auto", *, spi_device=0, spi_channel=0, reset_pin=17, dc_pin=25, busy_pin=24,
                 spi_hz=8_000_000, border=None, care="wait", min_interval=180.0, full_after_partials=5,
                 sleep_after_refresh=True, state_file=_DEFAULT, **options):
        unknown = sorted(set(options) - set(_VIRTUAL_OPTIONS))
        if unknown:
            raise TypeError(f"Panel() got an unexpected keyword argument {unknown[0]!r}")
        chosen = board == "auto"
        if chosen:
            board, why = _auto_board(options)
        self.board = board
        try:
            self._module = _board_module(board)
        except Error as error:
            if not chosen:
                raise
            raise type(error)(f"{error} (board=\"auto\" chose the real board: {why}; board=\"virtual\" or "
                              f"{_BOARD_VARIABLE}=virtual for the virtual board)") from None
        if chosen:
            _say_choice(board, why, options)
        if options:
            if board != "virtual":
                raise TypeError("the options " + ", ".join(_VIRTUAL_OPTIONS) + " are the virtual board's")
            self._module.reset(**options)
        elif board == "virtual":
            self._module.configure()
        self._spi = (spi_device, spi_channel)
        wiring = dict(spi_device=spi_device, spi_channel=spi_channel, reset_pin=reset_pin, dc_pin=dc_pin,
                      busy_pin=busy_pin)
        if board == "virtual" and tuple(wiring.values()) not in self._module.panels():
            self._module.attach_panel(**wiring)
        state = self._module.DEFAULT_STATE_FILE if state_file is _DEFAULT else state_file
        self._panel = self._module.Panel(**wiring, spi_hz=spi_hz, border=border, care=care,
                                         min_interval=min_interval, full_after_partials=full_after_partials,
                                         sleep_after_refresh=sleep_after_refresh, state_file=state)
        global _last_module
        _last_module = self._module
        _open_panels.add(self)

    def show(self, frame, mode=Mode.full, **import_options):
        """Shows a full frame; mode "full" (three colours, about 17 s) or "fast" (black and white, about 6 s).

        `frame` is a Frame, or a picture that Frame.from_image takes (a
        PIL.Image of any mode and size, a numpy array), made a frame through
        the picture import with `import_options` (fit, rotation, dither,
        palette, red, background). Returns the operation's notes (a list of
        strings, mostly empty).
        """
        if not isinstance(frame, Frame):
            frame = Frame.from_image(frame, **import_options)
        elif import_options:
            raise TypeError("show() takes import options (" + ", ".join(sorted(import_options)) +
                            ") for a picture, not for a Frame")
        try:
            return self._panel.show(frame, mode)
        finally:
            self._after()

    def show_window(self, frame, window):
        """Refreshes the window (x, y, width, height) of `frame` in black and white (red shows as white).

        x and width are widened to whole banks of 8 pixels; returns the
        rectangle refreshed, (x, y, width, height): the whole panel where the
        care of the panel made it a full refresh.
        """
        try:
            return self._panel.show_window(frame, window)
        finally:
            self._after()

    def clear(self, color=Color.white):
        """The whole panel in one colour; returns the operation's notes."""
        try:
            return self._panel.clear(color)
        finally:
            self._after()

    def sleep(self):
        """Deep sleep: the panel keeps its picture without power; the next operation wakes it."""
        self._panel.sleep()

    def set_border(self, border):
        """The border's colour from the next full or fast refresh on: "white", "black", "red", "floating" or None
        (white); the border on the glass stays as it is until then."""
        self._panel.set_border(border)

    def set_progress(self, progress):
        """progress(fraction) is called during each refresh wait (0 to 1); None: no calls."""
        self._panel.set_progress(progress)

    def _after(self):
        """On the virtual board: once its run has ended (its idle span passed), SystemExit."""
        if self.board == "virtual":
            self._module.check_run()

    @property
    def last_refresh(self):
        """When the last refresh ended, on the board's clock (epd75.now()); None before the first known one."""
        return self._panel.last_refresh

    @property
    def partials_since_full(self):
        """The partial refreshes since the last full one."""
        return self._panel.partials_since_full

    def close(self):
        """Puts the panel to sleep where this Panel left it awake, and lets go of its lines and link;
        later operations raise epd75.Error."""
        try:
            self._panel.close()
        finally:
            _open_panels.discard(self)
            if self.board == "virtual":
                self._module.write_outputs()

    @property
    def closed(self):
        return self._panel.closed

    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        # close() sleeps a panel left awake; one that failed to answer is not
        # woken again for it, so a fault handled in the block stays handled.
        self.close()

    # The virtual board's view of the run: what a test of a program looks at.

    def _virtual(self, what):
        if self.board != "virtual":
            raise Error(f"{what}() is the virtual board's: this panel is on the real board")
        return self._module

    def screen(self):
        """What the panel shows now, as an 800 x 480 PIL.Image in the screen's colours."""
        return self._virtual("screen").screen(self._spi)

    def screen_frame(self):
        """What the panel shows now, as a Frame."""
        return self._virtual("screen_frame").screen_frame(self._spi)

    def refreshes(self):
        """The refreshes so far: index, kind, start, end, window, frame, bytes, violations, warnings, config."""
        return self._virtual("refreshes").refreshes(self._spi)

    def violations(self):
        """The protocol checker's violations so far (time, text)."""
        return self._virtual("violations").violations(self._spi)

    def warnings(self):
        """The controller's warnings so far (time, text)."""
        return self._virtual("warnings").warnings(self._spi)

    def trace(self):
        """The board's trace so far, one line an entry."""
        return self._virtual("trace").trace(self._spi)

    def summary(self):
        """The board's one-line summary of the run so far."""
        return self._virtual("summary").summary(self._spi)

    def now(self):
        """The board's clock, seconds: on the virtual board it moves on at once with epd75.sleep()."""
        return self._module.now()


def sleep(seconds):
    """Sleeps on the board's clock: that of the last Panel made (on the virtual board the clock
    moves on at once, and its panels' care waits and schedules with it); before any Panel, time.sleep."""
    if _last_module is None:
        _time.sleep(seconds)
    else:
        _last_module.sleep(seconds)
        if hasattr(_last_module, "check_run"):
            _last_module.check_run()


_BOOTTIME = getattr(_time, "CLOCK_BOOTTIME", None)  # Linux's; the real board's clock


def now():
    """The board's clock of the last Panel made, in seconds: only differences mean anything.

    On a Raspberry Pi (board="pi") it is the system's CLOCK_BOOTTIME, which no
    setting of the wall clock moves, and before any Panel now() reads that
    same clock: one clock throughout. On the virtual board it is the board's
    own clock, which starts at 0 with the board: from the first virtual Panel
    on, now() reads it, so take the times to compare after making the Panel.
    """
    if _last_module is not None:
        return _last_module.now()
    return _time.clock_gettime(_BOOTTIME) if _BOOTTIME is not None else _time.monotonic()


def _say_choice(board, why, options):
    """Prints board="auto"'s choice, the first time it is made in this process."""
    global _auto_said
    if _auto_said:
        return
    _auto_said = True
    if board == "pi":
        where = "the real board"
    else:
        out = options.get("out", _os.environ.get("EPD_SIM_OUT") or "epd-sim-out")
        where = "the virtual board, " + ("no files" if out is None else f"its pictures in {_os.fspath(out)}/")
    print(f'epd75: board="auto" is {where} ({why})', file=_sys.stderr)


@_atexit.register
def _close_open_panels():
    """Panels a program left open are put to sleep and closed as it ends."""
    for panel in list(_open_panels):
        try:
            panel.close()
        except Error:
            pass
