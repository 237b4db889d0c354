// epd75._frame: the Frame type and everything that needs no board.
#include <pybind11/pybind11.h>

#include "epd75/names.h"
#include "python/bindings/common.h"
#include "python/bindings/frame_binding.h"

namespace py = pybind11;

PYBIND11_MODULE(_frame, module) {
  module.doc() = "Frames for the 7.5-inch black/white/red e-paper panel (no board needed)";
  // An epd75::Error thrown by a bound function reaches Python as this type, which `except
  // RuntimeError` also catches.
  const auto& error = py::register_exception<epd75::Error>(module, "Error", PyExc_RuntimeError);
  epd75::python::bind_error_kinds(module, error);

  using epd75::python::add_values;
  // Registered before bind_frame, which turns its default background, Color::white, into a Python
  // object while it defines the constructor; with the type unregistered, importing the module
  // would fail there.
  py::enum_<epd75::Color> color(module, "Color", "The panel's three colours");
  add_values(color, epd75::kColorNames);
  // The panel modules take these: one registration serves both boards.
  py::enum_<epd75::Mode> mode(module, "Mode", "The configuration a full frame is shown in");
  add_values(mode, epd75::kModeNames);

  // The picture import's options.
  py::enum_<epd75::Fit> fit(module, "Fit", "How a picture is fitted to the panel");
  add_values(fit, epd75::kFitNames);
  py::enum_<epd75::Dither> dither(module, "Dither", "How a picture's colours are spread over the panel's three");
  add_values(dither, epd75::kDitherNames);
  py::enum_<epd75::Palette> palette(module, "Palette", "The colours a picture is mapped to");
  add_values(palette, epd75::kPaletteNames);

  module.attr("WIDTH") = epd75::kWidth;
  module.attr("HEIGHT") = epd75::kHeight;
  module.attr("PLANE_BYTES") = epd75::kPlaneBytes;

  epd75::python::FrameClass frame(module, "Frame", "800 x 480 pixels of white, black and red, as two planes");
  epd75::python::bind_frame(module, frame);
  epd75::python::bind_drawing(module, frame);
  // Comes after Fit, Dither and Palette are registered, because the keyword defaults of
  // from_image, paste and the others are converted to Python objects as those methods are defined;
  // Red is registered inside, ahead of its first use.
  epd75::python::bind_image(module, frame);
}
