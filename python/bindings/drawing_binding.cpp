// Drawing on a Frame with the paint library's shapes and fonts, and with
// fonts loaded through FreeType (epd75.Font.load), one method a drawing call
// of the C++ Frame, its parameter names and defaults the same. Each large
// drawing is done without the GIL, so that frames on several threads draw
// at once.
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "epd75/text.h"
#include "gui/fonts.h"
#include "python/bindings/common.h"
#include "python/bindings/frame_binding.h"

namespace epd75::python {

namespace {

using epd75::Color;
using epd75::Frame;

// The five fonts by their cell height, the number in their names.
const std::array<std::pair<int, const FontInfo*>, 5> kFonts = {
    {{8, &Font8}, {12, &Font12}, {16, &Font16}, {20, &Font20}, {24, &Font24}}};

// A font given as epd75.Font12, as its name "Font12", or as its size 12.
const FontInfo& font_arg(const py::handle& font) {
  // The pointer is to the font the Python object wraps, so the result refers to that font and not
  // to a copy.
  if (py::isinstance<FontInfo>(font)) return *font.cast<const FontInfo*>();
  // Stays empty for an argument of another type or an unknown name; an empty optional equals no
  // height, so the last loop finds nothing and the ValueError follows.
  std::optional<int> size;
  if (py::isinstance<py::int_>(font) && !py::isinstance<py::bool_>(font)) {
    size = font.cast<int>();
  } else if (py::isinstance<py::str>(font)) {
    const std::string name = font.cast<std::string>();
    // The name has to match exactly: "Font16" gives 16, while "font16" and "16" give nothing.
    for (const auto& [height, info] : kFonts)
      if (name == "Font" + std::to_string(height)) size = height;
  }
  // Names and numbers meet here: both have become a height, and a number such as 13 that no font
  // has falls through to the error.
  for (const auto& [height, info] : kFonts)
    if (size == height) return *info;
  throw py::value_error("font must be one of Font8, Font12, Font16, Font20, Font24 (or 8, 12, 16, 20, 24), not " +
                        py::repr(font).cast<std::string>());
}

Color color_arg(const py::handle& color) { return enum_arg<Color>(color, "color"); }

// About how many pixels a drawing covers, for FrameUse::drawing: strokes of
// width w are 2 w - 1 pixels across. Doubles, so that no size overflows.
double stroke(int width) { return 2.0 * width - 1; }
// Counts both ends: span(3, 7) is 5 and span(5, 5) is 1. The conversion comes before the
// subtraction, so that coordinates at opposite ends of int do not overflow.
double span(int a, int b) { return std::abs(static_cast<double>(a) - b) + 1; }

// A whole-number coordinate: an int or anything with __index__ (numpy's integers), not a float.
int coordinate_arg(const py::handle& value) {
  if (PyFloat_Check(value.ptr()) || !PyIndex_Check(value.ptr()))
    throw py::type_error("a point's coordinates are whole numbers, not " +
                         py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>());
  // PyNumber_Index returns a new reference, which `whole` takes over, or null with a Python error
  // pending when __index__ itself raises; that error is passed on as it is.
  const py::object whole = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!whole) throw py::error_already_set();
  int overflow = 0;
  // For a number too large for long long, such as 2**70, this returns -1 and sets `overflow`
  // without raising. As -1 is also a valid coordinate, the flag has to be tested along with the
  // range.
  const long long v = PyLong_AsLongLongAndOverflow(whole.ptr(), &overflow);
  if (overflow != 0 || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
    throw py::value_error("a point's coordinate " + py::repr(whole).cast<std::string>() + " is out of range");
  return static_cast<int>(v);
}

// Points from an array of whole numbers through the buffer protocol (numpy's
// arrays of shape (n, 2), or of n x, y pairs flat), read at their strides.
std::vector<epd75::Point> buffer_points(const py::buffer& buffer) {
  // Holds the buffer until the function returns, so the memory behind `base` stays valid while the
  // points are copied out.
  const py::buffer_info info = buffer.request();
  const bool pairs = info.ndim == 2 && info.shape[1] == 2;
  // A flat array needs an even length: shape (6,) is three points, (5,) is refused and (0,) gives
  // no points. A shape of (2, n) with n other than 2 is refused too.
  if (!pairs && !(info.ndim == 1 && info.shape[0] % 2 == 0))
    throw py::value_error("an array of points has the shape (n, 2) or (2 n,)");
  // A copy, as the byte order mark is cut off it below while the error message still shows the
  // format as it was given.
  std::string format = info.format;
  // A byte order named: '<' little-endian, '>' and '!' big-endian, '@' and '=' this machine's.
  bool swapped = false;
  if (!format.empty() && std::string("@=<>!").find(format.front()) != std::string::npos) {
    const bool big = format.front() == '>' || format.front() == '!';
    const bool little = format.front() == '<';
    // Only an order that differs from this machine's needs swapping: '>i' does on a little-endian
    // machine, '<i' does not, and neither does a format without a mark.
    swapped =
        (big && std::endian::native == std::endian::little) || (little && std::endian::native == std::endian::big);
    format.erase(0, 1);
  }
  // One letter of an integer type has to remain. Floats ('d'), booleans ('?') and records of
  // several fields are refused here, before their bytes could be read as integers.
  if (format.size() != 1 || std::string("bBhHiIlLqQnN").find(format[0]) == std::string::npos)
    throw py::type_error("an array of points holds whole numbers, not the format '" + info.format + "'");
  // In these format codes a lower-case letter is the signed type and its capital the unsigned one:
  // 'h' is signed, 'H' is not.
  const bool is_signed = std::islower(static_cast<unsigned char>(format[0])) != 0;
  // The width comes from the item size and not from the letter, because 'l' is 4 bytes in some
  // formats and 8 in others.
  const auto size = static_cast<std::size_t>(info.itemsize);
  auto read = [&](const std::byte* p) -> long long {
    // The argument only picks the type to read; its value is overwritten. The bytes go through
    // memcpy because an element of a strided array need not be aligned for its type, and they are
    // reversed in between when the byte order differs.
    auto as = [&](auto v) {
      std::array<std::byte, sizeof v> bytes;
      std::memcpy(bytes.data(), p, sizeof v);
      if (swapped) std::reverse(bytes.begin(), bytes.end());
      std::memcpy(&v, bytes.data(), sizeof v);
      return v;
    };
    switch (size) {
      case 1: return is_signed ? as(std::int8_t{}) : as(std::uint8_t{});
      case 2: return is_signed ? as(std::int16_t{}) : as(std::uint16_t{});
      case 4: return is_signed ? as(std::int32_t{}) : as(std::uint32_t{});
      case 8: {
        if (is_signed) return as(std::int64_t{});
        // A value past long long is held at its maximum, which `whole` then refuses as out of
        // range. A plain cast would turn 2**64 - 1 into -1, a coordinate that passes.
        const std::uint64_t v = as(std::uint64_t{});
        return v > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())
                   ? std::numeric_limits<long long>::max()
                   : static_cast<long long>(v);
      }
      default: throw py::type_error("an array of points holds whole numbers of 1, 2, 4 or 8 bytes");
    }
  };
  // Narrows to the int that Point takes; without the range check a large value would wrap to some
  // other place on the drawing.
  auto whole = [](long long v) {
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
      throw py::value_error("a point's coordinate " + std::to_string(v) + " is out of range");
    return static_cast<int>(v);
  };
  const auto* base = static_cast<const std::byte*>(info.ptr);
  // The count of points: the rows of an (n, 2) array, or half the length of a flat one.
  const py::ssize_t n = pairs ? info.shape[0] : info.shape[0] / 2;
  std::vector<epd75::Point> points(static_cast<std::size_t>(n));
  for (py::ssize_t i = 0; i < n; ++i) {
    // Strides are in bytes and may be negative, as in a reversed numpy array, hence the signed
    // arithmetic on a byte pointer. For packed 4-byte numbers point 3 has its x at byte 24 in both
    // forms: 3 * 8 with rows of 8 bytes, 2 * 3 * 4 when flat. Its y follows at byte 28.
    const std::byte* x = pairs ? base + i * info.strides[0] : base + 2 * i * info.strides[0];
    const std::byte* y = pairs ? x + info.strides[1] : x + info.strides[0];
    points[static_cast<std::size_t>(i)] = {whole(read(x)), whole(read(y))};
  }
  return points;
}

// Points as (x, y) pairs or flat x, y numbers in any sequence, or an array.
std::vector<epd75::Point> points_arg(const py::handle& points) {
  // bytes and bytearray have a buffer as well but go on as sequences of ints, one coordinate a
  // byte: the two bytes 1 and 2 are the point (1, 2).
  if (PyObject_CheckBuffer(points.ptr()) && !py::isinstance<py::bytes>(points) &&
      !py::isinstance<py::bytearray>(points))
    return buffer_points(py::reinterpret_borrow<py::buffer>(points));
  // A str is a sequence to Python, so it is refused by name. Sets and generators fail the sequence
  // check, as they have no access by index; a caller has to make a list of them first.
  if (!PySequence_Check(points.ptr()) || py::isinstance<py::str>(points))
    throw py::type_error("points are a sequence of (x, y) pairs or of x, y numbers, not " +
                         py::str(py::type::handle_of(points).attr("__name__")).cast<std::string>());
  const py::sequence items = py::reinterpret_borrow<py::sequence>(points);
  const std::size_t n = items.size();
  std::vector<epd75::Point> out;
  // Returns before items[0] is looked at, which an empty sequence does not have.
  if (n == 0) return out;
  // The first item decides the form for the whole sequence: [(1, 2), (3, 4)] is read as pairs and
  // [1, 2, 3, 4] as flat numbers. Mixing them fails further on: [(1, 2), 3] is reported as a bad
  // point 1, and [1, (2, 3)] by coordinate_arg.
  if (PySequence_Check(items[0].ptr()) && !PyObject_CheckBuffer(items[0].ptr())) {
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      // Held in a variable, so that the item stays alive while its two coordinates are read, even
      // if the sequence makes its items on demand.
      const py::object item = items[i];
      if (!PySequence_Check(item.ptr()) || PySequence_Size(item.ptr()) != 2)
        throw py::value_error("point " + std::to_string(i) +
                              " is not an (x, y) pair: " + py::repr(item).cast<std::string>());
      const py::sequence pair = py::reinterpret_borrow<py::sequence>(item);
      out.push_back({coordinate_arg(pair[0]), coordinate_arg(pair[1])});
    }
    return out;
  }
  // Checked before the loop, which reads items[i + 1] and would run past the end of an odd count.
  if (n % 2 != 0) throw py::value_error("flat points are x, y pairs: an even count, not " + std::to_string(n));
  out.reserve(n / 2);
  for (std::size_t i = 0; i < n; i += 2) out.push_back({coordinate_arg(items[i]), coordinate_arg(items[i + 1])});
  return out;
}

// About how many pixels a path of these points covers.
double path_pixels(const std::vector<epd75::Point>& points, int width) {
  // Each segment counts the pixels along its longer axis, times the stroke. For (0, 0), (10, 4),
  // (10, 9) at width 2 that is (11 + 6) * 3 = 51. Writing the bound as i + 1 < size keeps an empty
  // list from wrapping size() - 1 around, and a single point counts 0.
  double length = 0;
  for (std::size_t i = 0; i + 1 < points.size(); ++i)
    length += std::max(span(points[i].x, points[i + 1].x), span(points[i].y, points[i + 1].y));
  return length * stroke(width);
}

// The area of the box around the points, which stands in for the inside of a filled polygon:
// corners at (0, 0) and (9, 4) give 10 * 5 = 50. Without points there is no smallest or largest
// element to dereference, hence the early return.
double box_pixels(const std::vector<epd75::Point>& points) {
  if (points.empty()) return 0;
  auto [x0, x1] = std::minmax_element(points.begin(), points.end(), [](auto a, auto b) { return a.x < b.x; });
  auto [y0, y1] = std::minmax_element(points.begin(), points.end(), [](auto a, auto b) { return a.y < b.y; });
  return span(x0->x, x1->x) * span(y0->y, y1->y);
}

// None means no background and gives an empty optional. It is handled before enum_arg, which takes
// None only for an enum with a member named "none".
std::optional<Color> background_arg(const py::handle& background) {
  if (background.is_none()) return std::nullopt;
  return enum_arg<Color>(background, "background");
}

// A font by its name or its file's path (str: Font::load), or a path object
// (os.PathLike: always a file), loaded without the GIL.
epd75::Font load_font(const py::object& name_or_path, int size) {
  // A str goes to Font::load, which tells a name from a path; a path object goes to load_file
  // below and is not looked up as a name.
  if (py::isinstance<py::str>(name_or_path)) {
    // Copied into a C++ string first, as Python objects must not be touched once the GIL is
    // released.
    const std::string name = name_or_path.cast<std::string>();
    // Released for the scope, so other Python threads run while the font is found and read. It is
    // taken again when the scope ends, also by an exception, before pybind11 wraps the returned
    // Font.
    const py::gil_scoped_release unlocked;
    return epd75::Font::load(name, size);
  }
  if (py::hasattr(name_or_path, "__fspath__")) {
    // os.fspath calls __fspath__ and checks what it returns, which may be str or bytes. Only str
    // is taken: a path object that gives bytes falls through to the TypeError.
    const py::object path = py::module_::import("os").attr("fspath")(name_or_path);
    if (py::isinstance<py::str>(path)) {
      const std::filesystem::path file = path.cast<std::string>();
      const py::gil_scoped_release unlocked;
      return epd75::Font::load_file(file, size);
    }
  }
  throw py::type_error("a font is loaded by its name or its file's path (str or os.PathLike), not " +
                       py::repr(name_or_path).cast<std::string>());
}

// About how many pixels text in a loaded font covers, for FrameUse::drawing.
double text_pixels(std::size_t bytes, const epd75::Font& font) {
  // Counts a character as half an em wide and one em high: 10 bytes at size 20 give 10 * 20 * 20 /
  // 2 = 2000. Bytes are counted and not characters, so text outside ASCII is estimated larger. The
  // cast comes first to keep the whole product in double.
  return static_cast<double>(bytes) * font.size() * font.size() / 2;
}

std::string text_box_repr(const epd75::TextBox& b) {
  return "<epd75.TextBox left=" + std::to_string(b.left) + " top=" + std::to_string(b.top) +
         " width=" + std::to_string(b.width) + " height=" + std::to_string(b.height) +
         " advance=" + std::to_string(b.advance) + " ascent=" + std::to_string(b.ascent) +
         " descent=" + std::to_string(b.descent) + " lines=" + std::to_string(b.lines) + ">";
}

// Fonts loaded through FreeType, their boxes and alignment.
void bind_text(py::module_& module, py::class_<FontInfo>& bitmap_font) {
  // Registered before the drawing methods, as draw_text and draw_text_box have Align::left as a
  // default, and pybind11 converts a default to a Python object at the moment the method is
  // defined.
  py::enum_<epd75::Align>(module, "Align", "Where a line of text lies against its x")
      .value("left", epd75::Align::left, "its left end at x")
      .value("center", epd75::Align::center, "its centre at x")
      .value("right", epd75::Align::right, "its right end at x");
  // Without a constructor for Python and with read-only fields, a TextBox is a result to read and
  // cannot be made or changed by the caller.
  py::class_<epd75::TextBox>(module, "TextBox",
                             "The box a text takes, drawn at (x, y) left-aligned (FreeTypeFont.measure)")
      .def_readonly("left", &epd75::TextBox::left, "the pixels drawn start at column x + left")
      .def_readonly("top", &epd75::TextBox::top, "and at row y + top")
      .def_readonly("width", &epd75::TextBox::width, "the pixels drawn: columns (0 where nothing is drawn)")
      .def_readonly("height", &epd75::TextBox::height, "and rows")
      .def_readonly("advance", &epd75::TextBox::advance, "how far the pen moves along the widest line, kerned")
      .def_readonly("ascent", &epd75::TextBox::ascent, "the font's, above the baseline (the first at y + ascent)")
      .def_readonly("descent", &epd75::TextBox::descent, "the font's, below the baseline")
      .def_readonly("lines", &epd75::TextBox::lines, "lines of text: one more than the newlines")
      .def("__repr__", &text_box_repr);
  // No constructor is bound, so calling FreeTypeFont() from Python raises TypeError and Font.load
  // is the way to get one.
  py::class_<epd75::Font>(module, "FreeTypeFont",
                          "A font read through FreeType at one size in pixels, made by Font.load. Fonts are\n"
                          "kept: loading the same file at the same size again shares one face, and any\n"
                          "number of threads measure and draw with it at once.")
      .def_property_readonly("size", &epd75::Font::size, "pixels an em")
      .def_property_readonly("ascent", &epd75::Font::ascent, "pixels above the baseline")
      .def_property_readonly("descent", &epd75::Font::descent, "pixels below the baseline")
      .def_property_readonly("line_spacing", &epd75::Font::line_spacing, "baseline to baseline, in pixels")
      .def_property_readonly("family", &epd75::Font::family, "the face's family name: \"DejaVu Sans\"")
      .def_property_readonly("style", &epd75::Font::style, "the face's style name: \"Book\", \"Bold\"")
      .def_property_readonly("file", &epd75::Font::file, "the font file, as a pathlib.Path")
      .def("measure", &epd75::Font::measure, py::arg("text"),
           "The box `text` takes drawn at (x, y) left-aligned: a TextBox")
      .def("wrap", &epd75::Font::wrap, py::arg("text"), py::arg("width"),
           "`text` broken into lines no wider than `width` pixels: at newlines, and at spaces\n"
           "where the next word would not fit; a word wider than `width` alone is broken between\n"
           "characters")
      .def("__repr__", [](const epd75::Font& f) {
        // Reads, for example, <epd75.FreeTypeFont DejaVu Sans Book 24 px>.
        return "<epd75.FreeTypeFont " + f.family() + " " + f.style() + " " + std::to_string(f.size()) + " px>";
      });
  // Attached to the bitmap font class, though what it returns is a FreeTypeFont; this is why
  // bind_text is handed that class. The first argument is bound as a plain object, so that
  // load_font sorts out the types and words the error itself.
  bitmap_font.def_static("load", &load_font, py::arg("name_or_path"), py::arg("size"),
                         "A font of any size through FreeType: a FreeTypeFont, which draw_text takes as it takes\n"
                         "the bitmap fonts. A str holding a '/' or ending in a font file's extension (\".ttf\",\n"
                         "\".otf\", ...) and any os.PathLike is a file's path (regular files only); any other str\n"
                         "is a fontconfig name: \"DejaVu Sans\", \"DejaVu Sans:bold\", \"monospace\". size: pixels\n"
                         "an em, 1 to 1000. Raises epd75.Error naming the font where it is not found or read.");
}

}  // namespace

// Adds the enums, the font classes and the drawing methods to a module and a Frame class the
// caller has already made. The types come first, since the defaults of the methods below need them
// registered. The methods share one pattern: arguments become C++ values, FrameUse is told the
// estimated pixels, then the Frame draws.
void bind_drawing(py::module_& module, FrameClass& frame) {
  py::enum_<epd75::Mirror>(module, "Mirror", "Mirroring of the drawing coordinates, after rotation")
      .value("none", epd75::Mirror::none)
      .value("horizontal", epd75::Mirror::horizontal)
      .value("vertical", epd75::Mirror::vertical)
      .value("both", epd75::Mirror::both);
  // Has to be registered before draw_line, whose default style is converted to a Python object
  // when that method is defined.
  py::enum_<epd75::LineStyle>(module, "LineStyle")
      .value("solid", epd75::LineStyle::solid)
      .value("dotted", epd75::LineStyle::dotted);
  py::class_<FontInfo> bitmap_font(module, "Font",
                                   "One of the paint library's monospaced bitmap fonts; Font.load gives fonts of\n"
                                   "any size");
  bitmap_font.def_readonly("width", &FontInfo::width, "cell width in pixels, also the advance")
      .def_readonly("height", &FontInfo::height, "cell height in rows, also the line advance")
      .def("__repr__", [](const FontInfo& f) { return "<epd75.Font" + std::to_string(f.height) + ">"; });
  // The five fonts are objects of the paint library, so Python gets references it does not own;
  // with a policy that takes ownership it would try to free them.
  for (const auto& [height, info] : kFonts)
    module.attr(("Font" + std::to_string(height)).c_str()) = py::cast(info, py::return_value_policy::reference);
  // Called before the frame's methods are defined, because it registers Align, and after
  // `bitmap_font` exists, because it adds `load` to it.
  bind_text(module, bitmap_font);

  // The drawing methods read their arguments with the GIL, then draw,
  // without it where the drawing is large (FrameUse::drawing).
  frame
      .def_property(
          "rotation", &Frame::rotation,
          [](Frame& f, int degrees) {
            // Kept in a named variable so that it lasts until the setter returns; an unnamed
            // temporary would be gone before set_rotation ran.
            const auto use = FrameUse::holding(f);
            f.set_rotation(degrees);
          },
          "Degrees clockwise the drawing coordinates are turned: 0, 90, 180 or 270 (the panel mounted that way)")
      .def_property(
          "mirror", &Frame::mirror,
          [](Frame& f, const py::object& mirror) {
            // Takes a member or its name, and also None, which stands for Mirror::none because
            // that member is named "none".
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
            // Converted before `use` is made, here and in the methods below: enum_arg works on
            // Python objects and raises Python errors, both of which need the GIL that
            // FrameUse::drawing may give up.
            const Color c = color_arg(color);
            // The square's area: size 3 has a side of 5 and counts 25.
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
            // The longer axis times the stroke: (0, 0) to (99, 9) at width 2 gives 100 * 3 = 300.
            // A dotted line is counted like a solid one.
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
            // The sides are widened by the stroke, which lies partly outside the corners. From
            // (10, 10) to (19, 14) at width 1, w is 11 and h is 6: filled counts 66, an outline 2
            // * 17 * 1 = 34.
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
            // Radius 10 at width 1 is 21 across. Filled counts the square around the circle, 441;
            // an outline counts that square's four sides, 84, somewhat more than the circle itself
            // has.
            const double across = 2.0 * radius + stroke(width);
            const auto use = FrameUse::drawing(f, filled ? across * across : 4 * across * stroke(width));
            f.draw_circle(x, y, radius, c, filled, width);
          },
          py::arg("x"), py::arg("y"), py::arg("radius"), py::arg("color"), py::arg("filled") = false,
          py::arg("width") = 1, "A circle around (x, y), outlined or filled")
      .def(
          "draw_polygon",
          [](Frame& f, const py::object& points, const py::object& color, bool filled, int width) {
            // Copies the points into C++ memory while the GIL is held, so the drawing does not
            // read the caller's list or array, which another thread could change meanwhile.
            const std::vector<epd75::Point> p = points_arg(points);
            const Color c = color_arg(color);
            // Filled is estimated by the box around the points, an outline by its length.
            // path_pixels leaves out the closing side from the last point to the first, which is
            // near enough for an estimate.
            const auto use = FrameUse::drawing(f, filled ? box_pixels(p) : path_pixels(p, width));
            f.draw_polygon(p, c, filled, width);
          },
          py::arg("points"), py::arg("color"), py::arg("filled") = false, py::arg("width") = 1,
          "A polygon through `points` (a sequence of (x, y) pairs or of x, y numbers, or a numpy array\n"
          "of whole numbers), closed, outlined or filled: its outline the lines of draw_line from each\n"
          "point to the next, a width of w a stroke of 2 w - 1; filled, the pixels whose centres lie\n"
          "inside (even-odd) or on it, and its outline")
      .def(
          "draw_polyline",
          [](Frame& f, const py::object& points, const py::object& color, int width) {
            // Like draw_polygon, this takes its own copy of the points first; an empty sequence
            // passes through with an estimate of 0.
            const std::vector<epd75::Point> p = points_arg(points);
            const Color c = color_arg(color);
            const auto use = FrameUse::drawing(f, path_pixels(p, width));
            f.draw_polyline(p, c, width);
          },
          py::arg("points"), py::arg("color"), py::arg("width") = 1,
          "Lines from each of `points` to the next (points as for draw_polygon), as draw_line draws\n"
          "them, the joints filled")
      .def(
          "draw_ellipse",
          [](Frame& f, int x, int y, int rx, int ry, const py::object& color, bool filled, int width) {
            const Color c = color_arg(color);
            // Despite the name it is an area here, the box around the ellipse with its stroke: rx
            // 10, ry 5 and width 1 give 21 * 11 = 231. The outline counts 4 * 16 * 1 = 64 for the
            // same ellipse.
            const double across = (2.0 * rx + stroke(width)) * (2.0 * ry + stroke(width));
            const auto use = FrameUse::drawing(f, filled ? across : 4 * (rx + ry + 1.0) * stroke(width));
            f.draw_ellipse(x, y, rx, ry, c, filled, width);
          },
          py::arg("x"), py::arg("y"), py::arg("rx"), py::arg("ry"), py::arg("color"), py::arg("filled") = false,
          py::arg("width") = 1,
          "An ellipse around (x, y), 2 rx + 1 pixels across and 2 ry + 1 high: the pixels whose\n"
          "centres lie in it; an outline of width w is 2 w - 1 across, centred on the ellipse")
      .def(
          "draw_arc",
          [](Frame& f, int x, int y, int rx, int ry, double start, double end, const py::object& color, int width) {
            const Color c = color_arg(color);
            // Counts the outline of the full ellipse whatever the angles are, so a short arc is
            // estimated larger than it is.
            const auto use = FrameUse::drawing(f, 4 * (rx + ry + 1.0) * stroke(width));
            f.draw_arc(x, y, rx, ry, start, end, c, width);
          },
          py::arg("x"), py::arg("y"), py::arg("rx"), py::arg("ry"), py::arg("start"), py::arg("end"), py::arg("color"),
          py::arg("width") = 1,
          "The outline of draw_ellipse from `start` clockwise to `end`, in degrees from the right")
      .def(
          "draw_chord",
          [](Frame& f, int x, int y, int rx, int ry, double start, double end, const py::object& color, bool filled,
             int width) {
            const Color c = color_arg(color);
            // The box around the whole ellipse is counted for an outline too, and the angles do
            // not enter: rx 10, ry 5 and width 1 give 231 either way.
            const auto use = FrameUse::drawing(f, (2.0 * rx + stroke(width)) * (2.0 * ry + stroke(width)));
            f.draw_chord(x, y, rx, ry, start, end, c, filled, width);
          },
          py::arg("x"), py::arg("y"), py::arg("rx"), py::arg("ry"), py::arg("start"), py::arg("end"), py::arg("color"),
          py::arg("filled") = false, py::arg("width") = 1,
          "The arc of draw_arc closed by the line between its ends, outlined or filled")
      .def(
          "draw_pie_slice",
          [](Frame& f, int x, int y, int rx, int ry, double start, double end, const py::object& color, bool filled,
             int width) {
            const Color c = color_arg(color);
            // The same estimate as for a chord, as the slice lies in the same box; the two lines
            // to the centre are not counted apart.
            const auto use = FrameUse::drawing(f, (2.0 * rx + stroke(width)) * (2.0 * ry + stroke(width)));
            f.draw_pie_slice(x, y, rx, ry, start, end, c, filled, width);
          },
          py::arg("x"), py::arg("y"), py::arg("rx"), py::arg("ry"), py::arg("start"), py::arg("end"), py::arg("color"),
          py::arg("filled") = false, py::arg("width") = 1,
          "The arc of draw_arc closed by lines to the centre, outlined or filled")
      .def(
          "draw_rounded_rectangle",
          [](Frame& f, int x0, int y0, int x1, int y1, int radius, const py::object& color, bool filled, int width) {
            const Color c = color_arg(color);
            // Estimated as a rectangle with square corners; the radius only takes pixels away, so
            // it is left out.
            const double w = span(x0, x1) + stroke(width), h = span(y0, y1) + stroke(width);
            const auto use = FrameUse::drawing(f, filled ? w * h : 2 * (w + h) * stroke(width));
            f.draw_rounded_rectangle(x0, y0, x1, y1, radius, c, filled, width);
          },
          py::arg("x0"), py::arg("y0"), py::arg("x1"), py::arg("y1"), py::arg("radius"), py::arg("color"),
          py::arg("filled") = false, py::arg("width") = 1,
          "A rectangle from (x0, y0) to (x1, y1) inclusive with corners of a circle of `radius`")
      .def(
          "draw_regular_polygon",
          [](Frame& f, int x, int y, int radius, int sides, const py::object& color, double rotation, bool filled,
             int width) {
            const Color c = color_arg(color);
            const double across = 2.0 * radius + stroke(width);
            // The number of sides does not enter, as the corners lie on the circle of `radius`.
            // Radius 10 at width 1 gives 21 * 21 = 441 filled and 2 * 21 * 1 * 3.2 = 134.4 as an
            // outline.
            const auto use = FrameUse::drawing(f, filled ? across * across : 2 * across * stroke(width) * 3.2);
            f.draw_regular_polygon(x, y, radius, sides, c, rotation, filled, width);
          },
          py::arg("x"), py::arg("y"), py::arg("radius"), py::arg("sides"), py::arg("color"), py::arg("rotation") = 0.0,
          py::arg("filled") = false, py::arg("width") = 1,
          "A polygon of `sides` equal sides, its corners on the circle of `radius` around (x, y), its\n"
          "bottom side level, turned `rotation` degrees anticlockwise")
      .def(
          "draw_text",
          [](Frame& f, int x, int y, const std::string& text, const py::object& font, const py::object& color,
             const py::object& background, const py::object& align) {
            const Color c = color_arg(color);
            const std::optional<Color> back = background_arg(background);
            // Read before the kind of font is known, so a misspelt alignment is reported for
            // bitmap fonts as well.
            const auto a = enum_arg<epd75::Align>(align, "align");
            // Tested before font_arg, which knows only the bitmap fonts and would refuse a loaded
            // one with a ValueError.
            if (py::isinstance<epd75::Font>(font)) {
              // A reference and not a copy: the `font` argument keeps the object alive until the
              // call returns.
              const auto& loaded = font.cast<const epd75::Font&>();
              const auto use = FrameUse::drawing(f, text_pixels(text.size(), loaded));
              f.draw_text(x, y, text, loaded, c, back, a);
              return;
            }
            const FontInfo& face = font_arg(font);
            // Left is the default and passes, so bitmap text works without naming an alignment;
            // center and right are refused rather than ignored.
            if (a != epd75::Align::left)
              throw py::value_error("align is for fonts loaded with Font.load: bitmap text starts at x");
            // One cell for each byte: 5 bytes in a cell 11 wide and 16 high count 880. Newlines
            // and the extra bytes of UTF-8 characters count as cells too.
            const auto use = FrameUse::drawing(f, double(text.size()) * face.width * face.height);
            f.draw_text(x, y, text, face, c, back);
          },
          py::arg("x"), py::arg("y"), py::arg("text"), py::arg("font"), py::arg("color"),
          py::arg("background") = py::none(), py::arg("align") = epd75::Align::left,
          "Text in a bitmap font, its cell's top left at (x, y) (without a background the cell's\n"
          "background is left as it was), or in a font loaded with Font.load: UTF-8, kerned, (x, y)\n"
          "the top of its first line at the line's left end, centre or right end as `align` says\n"
          "(\"left\", \"center\", \"right\"); each newline starts a line one line spacing lower; a\n"
          "background fills each line's box; whatever falls off the drawing is clipped")
      .def(
          "draw_text_box",
          [](Frame& f, int x, int y, int width, int height, const std::string& text, const epd75::Font& font,
             const py::object& color, const py::object& background, const py::object& align) {
            // `font` is declared as an epd75::Font, so pybind11 refuses a bitmap font with a
            // TypeError before this line is reached.
            const Color c = color_arg(color);
            const std::optional<Color> back = background_arg(background);
            const auto a = enum_arg<epd75::Align>(align, "align");
            // The whole box is counted, as a background fills it however short the text is. A box
            // of -5 by 20 would give a negative estimate, which is raised to 0.
            const auto use = FrameUse::drawing(f, std::max(static_cast<double>(width) * height, 0.0));
            // The count is a plain C++ value; `use` is destroyed on return, before pybind11 makes
            // a Python int of it.
            return f.draw_text_box(x, y, width, height, text, font, c, back, a);
          },
          py::arg("x"), py::arg("y"), py::arg("width"), py::arg("height"), py::arg("text"), py::arg("font"),
          py::arg("color"), py::arg("background") = py::none(), py::arg("align") = epd75::Align::left,
          "`text` in a FreeTypeFont wrapped into the box of width x height pixels at (x, y)\n"
          "(FreeTypeFont.wrap): as many lines as fit the box whole, each aligned in its width; a\n"
          "background fills the box first. Returns the number of lines drawn")
      .def(
          "draw_number",
          [](Frame& f, int x, int y, std::int32_t number, const py::object& font, const py::object& color,
             const py::object& background) {
            // Only the bitmap fonts are taken here: a FreeTypeFont ends in font_arg's ValueError.
            const FontInfo& face = font_arg(font);
            const Color c = color_arg(color);
            const std::optional<Color> back = background_arg(background);
            // Eleven cells are the longest a 32-bit number needs: -2147483648 has ten digits and a
            // sign. Shorter numbers are counted the same.
            const auto use = FrameUse::drawing(f, 11.0 * face.width * face.height);
            f.draw_number(x, y, number, face, c, back);
          },
          py::arg("x"), py::arg("y"), py::arg("number"), py::arg("font"), py::arg("color"),
          py::arg("background") = py::none(), "A whole number in a bitmap font, as draw_text");
}

}  // namespace epd75::python
