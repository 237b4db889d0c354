// Frames from Pillow images and from encoded pictures, through the picture import.
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <string>

#include "epd75/picture.h"
#include "python/bindings/common.h"
#include "python/bindings/frame_binding.h"

namespace epd75_python {

namespace {

using epd75::Frame;
using epd75::ImportOptions;
using epd75::Picture;

// Bytes a pixel of the Pillow modes taken as they are; "P" and "1" go
// through Pillow's own conversion first (a palette's transparency included).
int channels_of(const std::string& mode) {
  if (mode == "RGBA") return 4;
  if (mode == "RGB") return 3;
  if (mode == "L") return 1;
  return 0;
}

// The image's pixels as 8-bit RGBA, copied out of Pillow while the GIL is held.
Picture picture_of(const py::handle& image) {
  if (!py::hasattr(image, "mode") || !py::hasattr(image, "size") || !py::hasattr(image, "tobytes"))
    throw py::type_error("from_image takes a PIL.Image.Image, not " +
                         py::str(py::type::of(image).attr("__name__")).cast<std::string>());
  py::object source = py::reinterpret_borrow<py::object>(image);
  std::string mode = source.attr("mode").cast<std::string>();
  if (channels_of(mode) == 0 && mode != "P" && mode != "1")
    throw py::value_error("from_image takes images of mode RGB, RGBA, L, P or 1, not \"" + mode +
                          "\": convert it first, e.g. image.convert(\"RGBA\")");
  const auto [width, height] = source.attr("size").cast<std::pair<int, int>>();
  if (width <= 0 || height <= 0)
    throw py::value_error("an image of " + std::to_string(width) + " x " + std::to_string(height) +
                          " pixels has nothing to import");
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (pixels > epd75::kMaxPicturePixels)
    throw py::value_error("an image of " + std::to_string(width) + " x " + std::to_string(height) +
                          " pixels is more than the import takes (" + std::to_string(epd75::kMaxPicturePixels) +
                          " pixels)");
  if (mode == "P" || mode == "1") {
    mode = mode == "P" ? "RGBA" : "L";
    source = source.attr("convert")(mode);
  }
  const int channels = channels_of(mode);
  const py::bytes data = source.attr("tobytes")();
  const std::string_view bytes = data;
  if (bytes.size() != pixels * static_cast<std::size_t>(channels))
    throw py::value_error("the image's data holds " + std::to_string(bytes.size()) + " bytes, not the " +
                          std::to_string(pixels * static_cast<std::size_t>(channels)) + " of its size and mode");

  Picture picture{width, height, std::vector<std::uint8_t>(pixels * 4)};
  const auto* in = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::uint8_t* out = picture.rgba.data();
  py::gil_scoped_release unlocked;
  for (std::size_t i = 0; i < pixels; ++i, out += 4, in += channels) {
    if (channels == 1) {
      out[0] = out[1] = out[2] = in[0];
      out[3] = 0xFF;
    } else {
      out[0] = in[0];
      out[1] = in[1];
      out[2] = in[2];
      out[3] = channels == 4 ? in[3] : 0xFF;
    }
  }
  return picture;
}

ImportOptions import_options(const py::object& fit, int rotation, const py::object& dither, const py::object& palette,
                             const py::object& background) {
  ImportOptions options;
  options.fit = enum_arg<epd75::Fit>(fit, "fit");
  options.rotation = rotation;
  options.dither = enum_arg<epd75::Dither>(dither, "dither");
  options.palette = enum_arg<epd75::Palette>(palette, "palette");
  options.background = enum_arg<epd75::Color>(background, "background");
  return options;
}

Frame import_unlocked(const Picture& picture, const ImportOptions& options) {
  py::gil_scoped_release unlocked;
  return epd75::import_picture(picture, options);
}

}  // namespace

void bind_image(py::module_&, FrameClass& frame) {
  const ImportOptions defaults;
  // The import's keyword arguments, the same for every source of pictures.
  const auto options = [&defaults] {
    return std::make_tuple(py::kw_only(), py::arg("fit") = defaults.fit, py::arg("rotation") = defaults.rotation,
                           py::arg("dither") = defaults.dither, py::arg("palette") = defaults.palette,
                           py::arg("background") = defaults.background);
  };
  const auto with_options = [&](const char* name, auto function, const char* source, const char* doc) {
    std::apply([&](auto... args) { frame.def_static(name, function, py::arg(source), args..., doc); }, options());
  };

  with_options(
      "from_image",
      [](const py::object& image, const py::object& fit, int rotation, const py::object& dither,
         const py::object& palette, const py::object& background) {
        const ImportOptions opts = import_options(fit, rotation, dither, palette, background);
        return import_unlocked(picture_of(image), opts);
      },
      "image",
      "A frame from a PIL.Image of any size (modes RGB, RGBA, L, P, 1) through the picture import:\n"
      "fitted (fit), turned clockwise first (rotation: 0, 90, 180, 270), mapped to the palette\n"
      "and dithered; background shows around a contained picture and under transparency.");
  with_options(
      "from_bytes",
      [](const py::object& data, const py::object& fit, int rotation, const py::object& dither,
         const py::object& palette, const py::object& background) {
        const ImportOptions opts = import_options(fit, rotation, dither, palette, background);
        const ByteView view = byte_view(data, "data");
        py::gil_scoped_release unlocked;
        return epd75::import_picture(epd75::decode_picture(view.bytes, "picture data"), opts);
      },
      "data", "A frame from a PNG or JPEG file's bytes through the picture import (options as from_image)");
  with_options(
      "from_file",
      [](const std::filesystem::path& path, const py::object& fit, int rotation, const py::object& dither,
         const py::object& palette, const py::object& background) {
        const ImportOptions opts = import_options(fit, rotation, dither, palette, background);
        py::gil_scoped_release unlocked;
        return epd75::import_file(path, opts);
      },
      "path", "A frame from a PNG or JPEG file through the picture import (options as from_image)");
}

}  // namespace epd75_python
