// Frames from Pillow images and from encoded pictures, through the picture
// import, and pictures pasted into frames.
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <span>
#include <string>
#include <utility>

#include "epd75/picture.h"
#include "python/bindings/common.h"
#include "python/bindings/frame_binding.h"

namespace epd75::python {

namespace {

using epd75::Frame;
using epd75::ImportOptions;
using epd75::Picture;

// How the bytes of a Pillow mode taken as it is hold a pixel. "P" and "1" go
// through Pillow's own conversion first (a palette's transparency included).
enum class Layout { none, rgba, rgb, grey, grey32, grey16_little, grey16_big };

// The match is exact. Layout::none has two meanings that picture_of tells apart: "P" and "1" get
// it because they are converted first, while a mode such as "CMYK" gets it and is refused.
Layout layout_of(const std::string& mode) {
  if (mode == "RGBA") return Layout::rgba;
  if (mode == "RGB") return Layout::rgb;
  if (mode == "L") return Layout::grey;
  if (mode == "I") return Layout::grey32;  // 32-bit integers: a 16-bit greyscale PNG opens as this
  if (mode == "I;16" || mode == "I;16L") return Layout::grey16_little;
  if (mode == "I;16B") return Layout::grey16_big;
  return Layout::none;
}

// The step from one pixel to the next in Pillow's data, and the basis of picture_of's length
// check, so each size must agree with the number of bytes to_rgba reads for that layout.
std::size_t bytes_of(Layout layout) {
  switch (layout) {
    case Layout::rgba:
    case Layout::grey32: return 4;
    case Layout::rgb: return 3;
    case Layout::grey16_little:
    case Layout::grey16_big: return 2;
    case Layout::grey: return 1;
    case Layout::none: break;
  }
  return 0;
}

// A 16-bit value to 8 bits, rounded: 65535 / 257 is 255.
std::uint8_t eight_bits(std::uint32_t v16) { return static_cast<std::uint8_t>((v16 + 128) / 257); }

// The pixels of `layout` to RGBA, the layout chosen once for them all.
// Mode I is taken as 16-bit values, 0 to 65535 (clamped), as Pillow opens
// 16-bit greyscale PNGs.
template <Layout layout>
void to_rgba(const std::uint8_t* in, std::size_t pixels, std::uint8_t* out) {
  for (std::size_t i = 0; i < pixels; ++i, in += bytes_of(layout), out += 4) {
    if constexpr (layout == Layout::rgba) {
      std::memcpy(out, in, 4);
      continue;
    } else if constexpr (layout == Layout::rgb) {
      std::memcpy(out, in, 3);
    } else {
      std::uint8_t grey = 0;
      if constexpr (layout == Layout::grey) {
        grey = in[0];
      } else if constexpr (layout == Layout::grey32) {
        std::int32_t v = 0;
        std::memcpy(&v, in, 4);  // Pillow's own byte order, the machine's
        grey = eight_bits(static_cast<std::uint32_t>(std::clamp<std::int32_t>(v, 0, 65535)));
      } else if constexpr (layout == Layout::grey16_little) {
        grey = eight_bits(static_cast<std::uint32_t>(in[0] | in[1] << 8));
      } else {
        grey = eight_bits(static_cast<std::uint32_t>(in[0] << 8 | in[1]));
      }
      out[0] = out[1] = out[2] = grey;
    }
    out[3] = 0xFF;
  }
}

void to_rgba(const std::uint8_t* in, Layout layout, std::size_t pixels, std::uint8_t* out) {
  switch (layout) {
    case Layout::rgba: std::memcpy(out, in, pixels * 4); return;
    case Layout::rgb: to_rgba<Layout::rgb>(in, pixels, out); return;
    case Layout::grey: to_rgba<Layout::grey>(in, pixels, out); return;
    case Layout::grey32: to_rgba<Layout::grey32>(in, pixels, out); return;
    case Layout::grey16_little: to_rgba<Layout::grey16_little>(in, pixels, out); return;
    case Layout::grey16_big: to_rgba<Layout::grey16_big>(in, pixels, out); return;
    case Layout::none: return;
  }
}

// A side of an image's size: any Python integer, one too large for C++
// counted as the largest (and refused as such).
long long side_of(const py::handle& value) {
  try {
    return value.cast<long long>();
  } catch (const py::cast_error&) {
    // Far above the pixel limit, so picture_of refuses it there. A negative integer too large for
    // C++ ends up here too and is refused as too big instead of as empty.
    return std::numeric_limits<long long>::max();
  }
}

bool is_image(const py::handle& object) {
  return py::hasattr(object, "mode") && py::hasattr(object, "size") && py::hasattr(object, "tobytes");
}

// A PIL.Image as it is, or an array (numpy's, or anything with the array
// interface: rows x columns, grey, or with 3 or 4 channels RGB(A)) as Pillow
// takes it.
py::object image_of(const py::handle& object, const char* caller) {
  if (is_image(object)) return py::reinterpret_borrow<py::object>(object);
  if (py::hasattr(object, "__array_interface__")) {
    py::object image = py::module_::import("PIL.Image").attr("fromarray")(object);
    if (is_image(image)) return image;
  }
  throw py::type_error(std::string(caller) + " takes a PIL.Image.Image or a numpy array, not " +
                       py::str(py::type::of(object).attr("__name__")).cast<std::string>());
}

// An image's bytes as Pillow holds them (tobytes, one copy), in a layout
// taken as it is; or an RGB image's pixels read where Pillow keeps them,
// 4 bytes each (`in_place`, kept alive by `core`).
struct Pixels {
  int width = 0, height = 0;
  Layout layout = Layout::none;
  py::bytes data;
  py::object core;
  std::span<const std::uint8_t> in_place;
  std::span<const std::uint8_t> bytes() const {
    if (!in_place.empty()) return in_place;
    const std::string_view view = data;
    return {reinterpret_cast<const std::uint8_t*>(view.data()), view.size()};
  }
  std::size_t pixel_bytes() const { return in_place.empty() ? bytes_of(layout) : 4; }
};

// Whether this Pillow's image cores give their row tables (unsafe_ptrs)
// without a warning: tried once, with warnings as errors. The GIL guards it.
bool row_tables_given(const py::object& core) {
  static int given = -1;
  if (given < 0) {
    try {
      const py::object warnings = py::module_::import("warnings");
      const py::object guard = warnings.attr("catch_warnings")();
      guard.attr("__enter__")();
      warnings.attr("simplefilter")("error");
      bool ok = false;
      try {
        ok = py::isinstance<py::tuple>(core.attr("unsafe_ptrs"));
      } catch (const py::error_already_set&) {
      }
      guard.attr("__exit__")(py::none(), py::none(), py::none());
      given = ok ? 1 : 0;
    } catch (const py::error_already_set&) {
      given = 0;
    }
  }
  return given == 1;
}

// An RGB image's pixels where Pillow holds them: 4 bytes a pixel (RGB and
// one unused), reached through its table of row pointers. Read in place
// where the rows follow each other in one block, as Pillow allocates all
// but the largest images; else nothing, and tobytes copies them.
std::span<const std::uint8_t> rgb_in_place(const py::object& source, int width, int height, py::object& core) {
  if (!py::hasattr(source, "load")) return {};
  source.attr("load")();
  if (!py::hasattr(source, "im")) return {};
  core = source.attr("im");
  if (!py::hasattr(core, "mode") || !py::hasattr(core, "size") || core.attr("mode").cast<std::string>() != "RGB" ||
      core.attr("size").cast<std::pair<long long, long long>>() != std::pair<long long, long long>{width, height} ||
      !row_tables_given(core))
    return {};
  std::uintptr_t table = 0;
  for (const py::handle entry : core.attr("unsafe_ptrs").cast<py::tuple>()) {
    const auto named = entry.cast<std::pair<std::string, std::uintptr_t>>();
    if (named.first == "image32") table = named.second;
  }
  if (table == 0) return {};
  // NOLINTNEXTLINE(performance-no-int-to-ptr): Pillow gives the table's address as a number
  const auto* rows = reinterpret_cast<const std::uint8_t* const*>(table);
  const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
  // Compared as addresses: a row past the first's block is no pointer into it.
  const auto first = reinterpret_cast<std::uintptr_t>(rows[0]);
  for (std::size_t y = 1; y < static_cast<std::size_t>(height); ++y)
    if (reinterpret_cast<std::uintptr_t>(rows[y]) != first + y * row_bytes) return {};
  return {rows[0], row_bytes * static_cast<std::size_t>(height)};
}

Pixels pixels_of(const py::handle& image, const char* caller) {
  py::object source = image_of(image, caller);
  std::string mode = source.attr("mode").cast<std::string>();
  // Any Python integers: sizes past what a picture can hold are refused, not cast.
  const auto size = source.attr("size").cast<std::pair<py::int_, py::int_>>();
  const long long width = side_of(size.first), height = side_of(size.second);
  const std::string shown =
      py::repr(size.first).cast<std::string>() + " x " + py::repr(size.second).cast<std::string>();
  if (width <= 0 || height <= 0) throw py::value_error("an image of " + shown + " pixels has nothing to import");
  if (width > static_cast<long long>(epd75::kMaxPicturePixels) ||
      height > static_cast<long long>(epd75::kMaxPicturePixels) ||
      static_cast<unsigned long long>(width) * static_cast<unsigned long long>(height) > epd75::kMaxPicturePixels)
    throw py::value_error("an image of " + shown + " pixels is more than the " +
                          std::to_string(epd75::kMaxPicturePixels / 1'000'000) + " million an image may hold here");
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  // Palettes, 1-bit and every other mode through Pillow's own conversion:
  // to RGBA where the mode has transparency, else to RGB.
  if (layout_of(mode) == Layout::none) {
    const auto bands = source.attr("getbands")().cast<std::vector<std::string>>();
    const bool alpha = mode == "P" || std::any_of(bands.begin(), bands.end(), [](const std::string& band) {
                         return band == "A" || band == "a";  // "a": premultiplied
                       });
    mode = mode == "1" ? "L" : alpha ? "RGBA" : "RGB";
    try {
      source = source.attr("convert")(mode);
    } catch (const py::error_already_set& e) {
      if (!e.matches(PyExc_ValueError)) throw;
      throw py::value_error(std::string(caller) + ": Pillow cannot convert an image of mode \"" +
                            source.attr("mode").cast<std::string>() + "\" to " + mode + ": convert it first");
    }
  }
  const Layout layout = layout_of(mode);
  if (layout == Layout::rgb) {
    Pixels in_place{static_cast<int>(width), static_cast<int>(height), layout, {}, {}, {}};
    in_place.in_place = rgb_in_place(source, in_place.width, in_place.height, in_place.core);
    if (!in_place.in_place.empty()) return in_place;
  }
  const py::bytes data = source.attr("tobytes")();
  const std::string_view bytes = data;
  if (bytes.size() != pixels * bytes_of(layout))
    throw py::value_error("the image's data holds " + std::to_string(bytes.size()) + " bytes, not the " +
                          std::to_string(pixels * bytes_of(layout)) + " of its size and mode");

  return {static_cast<int>(width), static_cast<int>(height), layout, data, {}, {}};
}

// The image's pixels as 8-bit RGBA, copied out of Pillow while the GIL is held.
Picture picture_of(const Pixels& source) {
  const std::span<const std::uint8_t> in = source.bytes();
  // Its size was checked against the bytes when the pixels were taken.
  const std::size_t pixels = static_cast<std::size_t>(source.width) * static_cast<std::size_t>(source.height);
  Picture picture{source.width, source.height, std::vector<std::uint8_t>(pixels * 4)};
  py::gil_scoped_release unlocked;
  // Pixels in place are RGB in 4 bytes: RGBA once their fourth is opaque.
  to_rgba(in.data(), source.in_place.empty() ? source.layout : Layout::rgba, pixels, picture.rgba.data());
  if (!source.in_place.empty())
    for (std::size_t i = 0; i < pixels; ++i) picture.rgba[4 * i + 3] = 0xFF;
  return picture;
}

Picture picture_of(const py::handle& image, const char* caller) { return picture_of(pixels_of(image, caller)); }

// A path given as str or os.PathLike.
bool is_path(const py::handle& object) { return py::isinstance<py::str>(object) || py::hasattr(object, "__fspath__"); }

// Filled by position in the bindings below, so the field order matters: rotation is last here,
// though it comes second among the Python arguments.
struct Options {
  py::object fit, dither, palette, red, background;
  int rotation;
};

// Reads Python objects, so it must run with the GIL held, before a binding lets it go. Rotation is
// passed on as given, with no check at this point.
ImportOptions import_options(const Options& o) {
  ImportOptions options;
  options.fit = enum_arg<epd75::Fit>(o.fit, "fit");
  options.rotation = o.rotation;
  options.dither = enum_arg<epd75::Dither>(o.dither, "dither");
  options.palette = enum_arg<epd75::Palette>(o.palette, "palette");
  options.red = enum_arg<epd75::Red>(o.red, "red");
  options.background = enum_arg<epd75::Color>(o.background, "background");
  return options;
}

// Takes only C++ data, which is what allows the GIL to be released for the whole import. The
// picture must already have been copied out of Python.
Frame import_unlocked(const Picture& picture, const ImportOptions& options) {
  py::gil_scoped_release unlocked;
  return epd75::import_picture(picture, options);
}

}  // namespace

void bind_image(py::module_& module, FrameClass& frame) {
  py::enum_<epd75::Red> red(module, "Red", "How much of warm colours (reds, oranges, yellows) becomes red ink");
  add_values(red, epd75::kRedNames);

  const ImportOptions defaults;
  // The import's keyword arguments, the same for every source of pictures.
  const auto options = [&defaults] {
    return std::make_tuple(py::kw_only(), py::arg("fit") = defaults.fit, py::arg("rotation") = defaults.rotation,
                           py::arg("dither") = defaults.dither, py::arg("palette") = defaults.palette,
                           py::arg("red") = defaults.red, py::arg("background") = defaults.background);
  };
  const auto with_options = [&](const char* name, auto function, const char* source, const char* doc) {
    std::apply([&](auto... args) { frame.def_static(name, function, py::arg(source), args..., doc); }, options());
  };

  with_options(
      "from_image",
      [](const py::object& image, const py::object& fit, int rotation, const py::object& dither,
         const py::object& palette, const py::object& red, const py::object& background) {
        const ImportOptions opts = import_options({fit, dither, palette, red, background, rotation});
        const Pixels source = pixels_of(image, "from_image");
        if (source.layout == Layout::rgb) {  // read as Pillow holds it, without a copy to RGBA
          const std::span<const std::uint8_t> rgb = source.bytes();
          py::gil_scoped_release unlocked;
          return epd75::import_rgb(source.width, source.height, rgb, opts, source.pixel_bytes());
        }
        return import_unlocked(picture_of(source), opts);
      },
      "image",
      "A frame from a PIL.Image of any size and mode (I and I;16 as 16-bit grey; modes other than RGB, RGBA\n"
      "and L through Pillow's conversion) or a numpy array (grey, RGB or RGBA, as PIL.Image.fromarray takes it)\n"
      "through the picture import: fitted (fit), turned clockwise first (rotation: 0, 90, 180, 270), mapped to the\n"
      "palette (red: how much of warm colours becomes red ink) and dithered; background shows around a\n"
      "contained picture and under transparency.");
  with_options(
      "from_bytes",
      [](const py::object& data, const py::object& fit, int rotation, const py::object& dither,
         const py::object& palette, const py::object& red, const py::object& background) {
        const ImportOptions opts = import_options({fit, dither, palette, red, background, rotation});
        const ByteView view = byte_view(data, "data");
        py::gil_scoped_release unlocked;
        return epd75::import_bytes(view.bytes, "picture data", opts);
      },
      "data", "A frame from a PNG, JPEG or WebP file's bytes through the picture import (options as from_image)");
  with_options(
      "from_file",
      [](const std::filesystem::path& path, const py::object& fit, int rotation, const py::object& dither,
         const py::object& palette, const py::object& red, const py::object& background) {
        const ImportOptions opts = import_options({fit, dither, palette, red, background, rotation});
        py::gil_scoped_release unlocked;
        return epd75::import_file(path, opts);
      },
      "path", "A frame from a PNG, JPEG or WebP file through the picture import (options as from_image)");

  const epd75::PasteOptions paste_defaults;
  frame.def(
      "paste",
      [](Frame& self, const py::object& picture, int x, int y, int width, int height, const py::object& fit,
         int rotation, const py::object& dither, const py::object& palette, const py::object& red) {
        epd75::PasteOptions o;
        o.width = width;
        o.height = height;
        o.fit = enum_arg<epd75::Fit>(fit, "fit");
        o.rotation = rotation;
        o.dither = enum_arg<epd75::Dither>(dither, "dither");
        o.palette = enum_arg<epd75::Palette>(palette, "palette");
        o.red = enum_arg<epd75::Red>(red, "red");
        if (is_path(picture)) {
          const auto path = picture.cast<std::filesystem::path>();
          py::gil_scoped_release unlocked;
          self.paste(path, x, y, o);
        } else {
          const Picture pixels = picture_of(picture, "paste");
          py::gil_scoped_release unlocked;
          self.paste(pixels, x, y, o);
        }
      },
      py::arg("picture"), py::arg("x"), py::arg("y"), py::kw_only(), py::arg("width") = paste_defaults.width,
      py::arg("height") = paste_defaults.height, py::arg("fit") = paste_defaults.fit,
      py::arg("rotation") = paste_defaults.rotation, py::arg("dither") = paste_defaults.dither,
      py::arg("palette") = paste_defaults.palette, py::arg("red") = paste_defaults.red,
      "Pastes a picture (a PIL.Image or numpy array as from_image takes them, or the path of a PNG, JPEG or\n"
      "WebP file) with its top-left corner at (x, y) of the drawing, through the picture import: fitted into\n"
      "width x height (0 and 0: its own size; one of them 0: that side in proportion), dithered over what is\n"
      "there. Pixels of alpha below 128 leave the frame's pixels; the rest are blended over them. Clipped at\n"
      "the frame's edges.");
}

}  // namespace epd75::python
