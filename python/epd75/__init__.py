"""Frames and the panel of the 7.5-inch black/white/red e-paper display.

    import epd75
    from PIL import Image, ImageOps

    frame = epd75.Frame.from_image(ImageOps.exif_transpose(Image.open("photo.jpg")), fit="cover")
    with epd75.Panel(board="virtual") as panel:   # board="pi" on a Raspberry Pi
        panel.show(frame)

Frame needs no board. A Panel is on the virtual board (an lgpio stand-in with
a panel emulator, on any machine) or on the real board over liblgpio; each is
a module of its own (epd75._virtual, epd75._pi), loaded when first asked for.
"""

import importlib

from ._frame import (HEIGHT, PLANE_BYTES, WIDTH, Color, Dither, Error, Fit, Font, Font8, Font12, Font16, Font20,
                     Font24, Frame, LineStyle, Mirror, Mode, Palette, Red)

__all__ = ["Color", "Dither", "Error", "Fit", "Font", "Font8", "Font12", "Font16", "Font20", "Font24", "Frame",
           "HEIGHT", "LineStyle", "Mirror", "Mode", "Palette", "Panel", "PLANE_BYTES", "Red", "WIDTH"]

for _type in (Color, Dither, Error, Fit, Font, Frame, LineStyle, Mirror, Mode, Palette, Red):
    _type.__module__ = "epd75"

_BOARD_MODULES = {"virtual": "epd75._virtual", "pi": "epd75._pi"}
_VIRTUAL_OPTIONS = ("out", "faults", "realtime", "idle_exit")


def _board_module(board):
    name = _BOARD_MODULES.get(board)
    if name is None:
        raise ValueError(f'board must be "virtual" or "pi", not {board!r}')
    try:
        return importlib.import_module(name)
    except ModuleNotFoundError as error:
        if error.name != name:
            raise
        raise Error("the real board is not part of this build of epd75: it is built where lgpio "
                    "(liblgpio-dev) is found, on a Raspberry Pi") from None


class Panel:
    """The panel, opened on `board`: "virtual" (default) or "pi".

    On the virtual board, without options the board takes its settings from the
    environment, as any program linked with it does (EPD_SIM_OUT, default
    epd-sim-out, EPD_SIM_FAULT, EPD_SIM_REALTIME, EPD_SIM_IDLE_EXIT) and writes
    its outputs as it goes and at the end of the process. With any of the
    options the board starts afresh with them instead:
      out        folder for frames/, screen.png, report.html, trace.txt; None: no files
      faults     faults to inject: a comma list or a list ("busy-stuck", "no-panel", ...)
      realtime   True: sleeps and busy periods take wall time
      idle_exit  seconds of only sleeping after which the board ends the process; 0: never

    Failures raise epd75.Error with the library's message. As a context manager
    the panel is put to sleep and closed on exit.
    """

    def __init__(self, board="virtual", **options):
        self.board = board
        self._module = _board_module(board)
        unknown = sorted(set(options) - set(_VIRTUAL_OPTIONS))
        if unknown:
            raise TypeError(f"Panel() got an unexpected keyword argument {unknown[0]!r}")
        if options:
            if board != "virtual":
                raise TypeError("the options " + ", ".join(_VIRTUAL_OPTIONS) + " are the virtual board's")
            self._module.reset(**options)
        self._panel = self._module.Panel()

    def show(self, frame, mode=Mode.full):
        """Shows a full frame; mode "full" (three colours, about 17 s) or "fast" (black and white, about 6 s)."""
        self._panel.show(frame, mode)

    def show_window(self, frame, window):
        """Refreshes the window (x, y, width, height) of `frame` in black and white (red shows as white).

        x and width are widened to whole banks of 8 pixels; returns the
        rectangle refreshed, (x, y, width, height).
        """
        return self._panel.show_window(frame, window)

    def clear(self, color=Color.white):
        """The whole panel in one colour."""
        self._panel.clear(color)

    def sleep(self):
        """Deep sleep: the panel keeps its picture without power; the next operation wakes it."""
        self._panel.sleep()

    def set_progress(self, progress):
        """progress(fraction) is called during each refresh wait (0 to 1); None: no calls."""
        self._panel.set_progress(progress)

    def close(self):
        """Lets go of the panel's lines and link; later operations raise epd75.Error."""
        self._panel.close()
        if self.board == "virtual":
            self._module.write_outputs()

    @property
    def closed(self):
        return self._panel.closed

    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        try:
            if not self.closed:
                self.sleep()
        finally:
            self.close()

    # The virtual board's view of the run: what a test of a program looks at.

    def _virtual(self, what):
        if self.board != "virtual":
            raise Error(f"{what}() is the virtual board's: this panel is on the real board")
        return self._module

    def screen(self):
        """What the panel shows now, as an 800 x 480 PIL.Image in the screen's colours."""
        return self._virtual("screen").screen()

    def screen_frame(self):
        """What the panel shows now, as a Frame."""
        return self._virtual("screen_frame").screen_frame()

    def refreshes(self):
        """The refreshes so far: index, kind, start, end, window, frame, bytes, violations, warnings, config."""
        return self._virtual("refreshes").refreshes()

    def violations(self):
        """The protocol checker's violations so far (time, text)."""
        return self._virtual("violations").violations()

    def warnings(self):
        """The controller's warnings so far (time, text)."""
        return self._virtual("warnings").warnings()

    def trace(self):
        """The board's trace so far, one line an entry."""
        return self._virtual("trace").trace()

    def summary(self):
        """The board's one-line summary of the run so far."""
        return self._virtual("summary").summary()

    def now(self):
        """The board clock, seconds."""
        return self._virtual("now").now()
