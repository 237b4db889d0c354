// epd75._frame: the Frame type and everything that needs no board.
#include <pybind11/pybind11.h>

#include "epd75/panel.h"
#include "epd75/picture.h"
#include "python/bindings/common.h"
#include "python/bindings/frame_binding.h"

namespace py = pybind11;

PYBIND11_MODULE(_frame, module) {
  module.doc() = "Frames for the 7.5-inch black/white/red e-paper panel (no board needed)";
  const auto& error = py::register_exception<epd75::Error>(module, "Error", PyExc_RuntimeError);
  epd75_python::bind_error_kinds(module, error);

  py::enum_<epd75::Color>(module, "Color", "The panel's three colours")
      .value("white", epd75::Color::white)
      .value("black", epd75::Color::black)
      .value("red", epd75::Color::red);
  // The panel modules take these: one registration serves both boards.
  py::enum_<epd75::Mode>(module, "Mode", "The configuration a full frame is shown in")
      .value("full", epd75::Mode::full, "three colours, about 17 s")
      .value("fast", epd75::Mode::fast, "black and white, about 6 s; red shows as white");

  // The picture import's options.
  py::enum_<epd75::Fit>(module, "Fit", "How a picture is fitted to the panel")
      .value("contain", epd75::Fit::contain, "the whole picture, scaled to fit, centred on the background")
      .value("cover", epd75::Fit::cover, "the panel filled, scaled to cover, centred and cropped")
      .value("stretch", epd75::Fit::stretch, "scaled to 800 x 480, proportions ignored");
  py::enum_<epd75::Dither>(module, "Dither", "How a picture's colours are spread over the panel's three")
      .value("floyd_steinberg", epd75::Dither::floyd_steinberg)
      .value("atkinson", epd75::Dither::atkinson)
      .value("ordered", epd75::Dither::ordered)
      .value("none", epd75::Dither::none);
  py::enum_<epd75::Palette>(module, "Palette", "The colours a picture is mapped to")
      .value("black_white_red", epd75::Palette::black_white_red)
      .value("black_white", epd75::Palette::black_white, "no red: for partial refreshes");

  module.attr("WIDTH") = epd75::kWidth;
  module.attr("HEIGHT") = epd75::kHeight;
  module.attr("PLANE_BYTES") = epd75::kPlaneBytes;

  epd75_python::FrameClass frame(module, "Frame", "800 x 480 pixels of white, black and red, as two planes");
  epd75_python::bind_frame(module, frame);
  epd75_python::bind_drawing(module, frame);
  epd75_python::bind_image(module, frame);
}
