// Drawing on a Frame with the paint library's shapes and fonts, one method a
// drawing call of the C++ Frame, its parameter names and defaults the same.
#include <pybind11/stl.h>

#include <array>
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

  frame
      .def_property(
          "rotation", &Frame::rotation, &Frame::set_rotation,
          "Degrees clockwise the drawing coordinates are turned: 0, 90, 180 or 270 (the panel mounted that way)")
      .def_property(
          "mirror", &Frame::mirror,
          [](Frame& f, const py::object& mirror) { f.set_mirror(enum_arg<epd75::Mirror>(mirror, "mirror")); },
          "Mirroring of the drawing coordinates after rotation")
      .def_property_readonly("width", &Frame::width, "Drawing width: 800, or 480 turned by 90 or 270 degrees")
      .def_property_readonly("height", &Frame::height, "Drawing height: 480, or 800 turned by 90 or 270 degrees")
      .def(
          "draw_point",
          [](Frame& f, int x, int y, const py::object& color, int size) { f.draw_point(x, y, color_arg(color), size); },
          py::arg("x"), py::arg("y"), py::arg("color"), py::arg("size") = 1,
          "A point: a square of side 2 size - 1 centred on (x, y)")
      .def(
          "draw_line",
          [](Frame& f, int x0, int y0, int x1, int y1, const py::object& color, int width, const py::object& style) {
            f.draw_line(x0, y0, x1, y1, color_arg(color), width, enum_arg<epd75::LineStyle>(style, "style"));
          },
          py::arg("x0"), py::arg("y0"), py::arg("x1"), py::arg("y1"), py::arg("color"), py::arg("width") = 1,
          py::arg("style") = epd75::LineStyle::solid, "A line from (x0, y0) to (x1, y1), solid or dotted")
      .def(
          "draw_rectangle",
          [](Frame& f, int x0, int y0, int x1, int y1, const py::object& color, bool filled, int width) {
            f.draw_rectangle(x0, y0, x1, y1, color_arg(color), filled, width);
          },
          py::arg("x0"), py::arg("y0"), py::arg("x1"), py::arg("y1"), py::arg("color"), py::arg("filled") = false,
          py::arg("width") = 1, "A rectangle from (x0, y0) to (x1, y1) inclusive, outlined or filled")
      .def(
          "draw_circle",
          [](Frame& f, int x, int y, int radius, const py::object& color, bool filled, int width) {
            f.draw_circle(x, y, radius, color_arg(color), filled, width);
          },
          py::arg("x"), py::arg("y"), py::arg("radius"), py::arg("color"), py::arg("filled") = false,
          py::arg("width") = 1, "A circle around (x, y), outlined or filled")
      .def(
          "draw_text",
          [](Frame& f, int x, int y, const std::string& text, const py::object& font, const py::object& color,
             const py::object& background) {
            f.draw_text(x, y, text, font_arg(font), color_arg(color), background_arg(background));
          },
          py::arg("x"), py::arg("y"), py::arg("text"), py::arg("font"), py::arg("color"),
          py::arg("background") = py::none(),
          "Text in a bitmap font, its cell's top left at (x, y); without a background the cell's\n"
          "background is left as it was")
      .def(
          "draw_number",
          [](Frame& f, int x, int y, std::int32_t number, const py::object& font, const py::object& color,
             const py::object& background) {
            f.draw_number(x, y, number, font_arg(font), color_arg(color), background_arg(background));
          },
          py::arg("x"), py::arg("y"), py::arg("number"), py::arg("font"), py::arg("color"),
          py::arg("background") = py::none(), "A whole number in a bitmap font, as draw_text");
}

}  // namespace epd75_python
