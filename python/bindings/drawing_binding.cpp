// Drawing on a Frame with the paint library's shapes and fonts, one method a
// drawing call of the C++ Frame, its parameter names and defaults the same.
// Each large drawing is done without the GIL, so that frames on several
// threads draw at once.
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "gui/fonts.h"
#include "python/bindings/common.h"
#include "python/bindings/frame_binding.h"

namespace epd75_python {

namespace {

using epd75::Color;
using epd75::Frame;

// The five fonts by their cell height, the number in their names.
const std::array<std::pair<int, const FontInfo*>, 5> kFonts = {
    {{8, &Font8}, {12, &Font12}, {16, &Font16}, {20, &Font20}, {24, &Font24}}};

// A font given as epd75.Font12, as its name "Font12", or as its size 12.
const FontInfo& font_arg(const py::handle& font) {
  if (py::isinstance<FontInfo>(font)) return *font.cast<const FontInfo*>();
  std::optional<int> size;
  if (py::isinstance<py::int_>(font) && !py::isinstance<py::bool_>(font)) {
    size = font.cast<int>();
  } else if (py::isinstance<py::str>(font)) {
    const std::string name = font.cast<std::string>();
    for (const auto& [height, info] : kFonts)
      if (name == "Font" + std::to_string(height)) size = height;
  }
  for (const auto& [height, info] : kFonts)
    if (size == height) return *info;
  throw py::value_error("font must be one of Font8, Font12, Font16, Font20, Font24 (or 8, 12, 16, 20, 24), not " +
                        py::repr(font).cast<std::string>());
}

Color color_arg(const py::handle& color) { return enum_arg<Color>(color, "color"); }

// About how many pixels a drawing covers, for FrameUse::drawing: strokes of
// width w are 2 w - 1 pixels across. Doubles, so that no size overflows.
double stroke(int width) { return 2.0 * width - 1; }
double span(int a, int b) { return std::abs(static_cast<double>(a) - b) + 1; }

std::optional<Color> background_arg(const py::handle& background) {
  if (background.is_none()) return std::nullopt;
  return enum_arg<Color>(background, "background");
}

}  // namespace

void bind_drawing(py::module_& module, FrameClass& frame) {
  py::enum_<epd75::Mirror>(module, "Mirror", "Mirroring of the drawing coordinates, after rotation")
      .value("none", epd75::Mirror::none)
      .value("horizontal", epd75::Mirror::horizontal)
      .value("vertical", epd75::Mirror::vertical)
      .value("both", epd75::Mirror::both);
  py::enum_<epd75::LineStyle>(module, "LineStyle")
      .value("solid", epd75::LineStyle::solid)
      .value("dotted", epd75::LineStyle::dotted);
  py::class_<FontInfo>(module, "Font", "One of the paint library's monospaced bitmap fonts")
      .def_readonly("width", &FontInfo::width, "cell width in pixels, also the advance")
      .def_readonly("height", &FontInfo::height, "cell height in rows, also the line advance")
      .def("__repr__", [](const FontInfo& f) { return "<epd75.Font" + std::to_string(f.height) + ">"; });
  for (const auto& [height, info] : kFonts)
    module.attr(("Font" + std::to_string(height)).c_str()) = py::cast(info, py::return_value_policy::reference);

  // The drawing methods read their arguments with the GIL, then draw,
  // without it where the drawing is large (FrameUse::drawing).
  frame
      .def_property(
          "rotation", &Frame::rotation,
          [](Frame& f, int degrees) {
            const auto use = FrameUse::holding(f);
            f.set_rotation(degrees);
          },
          "Degrees clockwise the drawing coordinates are turned: 0, 90, 180 or 270 (the panel mounted that way)")
      .def_property(
          "mirror", &Frame::mirror,
          [](Frame& f, const py::object& mirror) {
            const epd75::Mirror m = enum_arg<epd75::Mirror>(mirror, "mirror");
            const auto use = FrameUse::holding(f);
            f.set_mirror(m);
          },
          "Mirroring of the drawing coordinates after rotation")
      .def_property_readonly("width", &Frame::width, "Drawing width: 800, or 480 turned by 90 or 270 degrees")
      .def_property_readonly("height", &Frame::height, "Drawing height: 480, or 800 turned by 90 or 270 degrees")
      .def(
          "draw_point",
          [](Frame& f, int x, int y, const py::object& color, int size) {
            const Color c = color_arg(color);
            const auto use = FrameUse::drawing(f, stroke(size) * stroke(size));
            f.draw_point(x, y, c, size);
          },
          py::arg("x"), py::arg("y"), py::arg("color"), py::arg("size") = 1,
          "A point: a square of side 2 size - 1 centred on (x, y)")
      .def(
          "draw_line",
          [](Frame& f, int x0, int y0, int x1, int y1, const py::object& color, int width, const py::object& style) {
            const Color c = color_arg(color);
            const auto s = enum_arg<epd75::LineStyle>(style, "style");
            const auto use = FrameUse::drawing(f, std::max(span(x0, x1), span(y0, y1)) * stroke(width));
            f.draw_line(x0, y0, x1, y1, c, width, s);
          },
          py::arg("x0"), py::arg("y0"), py::arg("x1"), py::arg("y1"), py::arg("color"), py::arg("width") = 1,
          py::arg("style") = epd75::LineStyle::solid,
          "A line from (x0, y0) to (x1, y1), solid or dotted; width w draws a stroke of 2 w - 1 pixels")
      .def(
          "draw_rectangle",
          [](Frame& f, int x0, int y0, int x1, int y1, const py::object& color, bool filled, int width) {
            const Color c = color_arg(color);
            const double w = span(x0, x1) + stroke(width), h = span(y0, y1) + stroke(width);
            const auto use = FrameUse::drawing(f, filled ? w * h : 2 * (w + h) * stroke(width));
            f.draw_rectangle(x0, y0, x1, y1, c, filled, width);
          },
          py::arg("x0"), py::arg("y0"), py::arg("x1"), py::arg("y1"), py::arg("color"), py::arg("filled") = false,
          py::arg("width") = 1, "A rectangle from (x0, y0) to (x1, y1) inclusive, outlined or filled")
      .def(
          "draw_circle",
          [](Frame& f, int x, int y, int radius, const py::object& color, bool filled, int width) {
            const Color c = color_arg(color);
            const double across = 2.0 * radius + stroke(width);
            const auto use = FrameUse::drawing(f, filled ? across * across : 4 * across * stroke(width));
            f.draw_circle(x, y, radius, c, filled, width);
          },
          py::arg("x"), py::arg("y"), py::arg("radius"), py::arg("color"), py::arg("filled") = false,
          py::arg("width") = 1, "A circle around (x, y), outlined or filled")
      .def(
          "draw_text",
          [](Frame& f, int x, int y, const std::string& text, const py::object& font, const py::object& color,
             const py::object& background) {
            const FontInfo& face = font_arg(font);
            const Color c = color_arg(color);
            const std::optional<Color> back = background_arg(background);
            const auto use = FrameUse::drawing(f, double(text.size()) * face.width * face.height);
            f.draw_text(x, y, text, face, c, back);
          },
          py::arg("x"), py::arg("y"), py::arg("text"), py::arg("font"), py::arg("color"),
          py::arg("background") = py::none(),
          "Text in a bitmap font, its cell's top left at (x, y); without a background the cell's\n"
          "background is left as it was")
      .def(
          "draw_number",
          [](Frame& f, int x, int y, std::int32_t number, const py::object& font, const py::object& color,
             const py::object& background) {
            const FontInfo& face = font_arg(font);
            const Color c = color_arg(color);
            const std::optional<Color> back = background_arg(background);
            const auto use = FrameUse::drawing(f, 11.0 * face.width * face.height);
            f.draw_number(x, y, number, face, c, back);
          },
          py::arg("x"), py::arg("y"), py::arg("number"), py::arg("font"), py::arg("color"),
          py::arg("background") = py::none(), "A whole number in a bitmap font, as draw_text");
}

}  // namespace epd75_python
