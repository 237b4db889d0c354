// Frame: construction, pixels, planes, PNG, and Pillow images of it.
#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <string>

#include "python/bindings/common.h"
#include "python/bindings/frame_binding.h"

namespace epd75::python {

namespace {

// Copies the bytes into a new Python object, so the result stays valid after the frame changes or
// is gone; callers build it while their FrameUse still stands.
py::bytes to_bytes(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

epd75::Color color_arg(const py::handle& value) { return enum_arg<epd75::Color>(value, "color"); }

// Every pixel, row by row, as a palette index: 0 white, 1 black, 2 red (= Color).
void indices_of(const epd75::Frame& frame, std::uint8_t* out) {
  // Both planes are walked with one index, so red must be as long as black, and out needs eight
  // bytes for each plane byte. Black 0xC0 with red 0x40 gives 1, 2, then six 0s: bit 7 is the
  // leftmost pixel, and red wins where both bits are set.
  const auto black = frame.black_plane();
  const auto red = frame.red_plane();
  for (std::size_t i = 0; i < black.size(); ++i)
    for (int bit = 7; bit >= 0; --bit) {
      const bool is_red = (red[i] >> bit) & 1;
      const bool is_black = (black[i] >> bit) & 1;
      *out++ = is_red ? 2 : (is_black ? 1 : 0);
    }
}

// Indexed by the values indices_of writes, so the order must stay white, black, red; to_image also
// gives it to Pillow as the palette.
constexpr std::array<EpdRgb, 3> kScreenColors = {EPD_RGB_WHITE, EPD_RGB_BLACK, EPD_RGB_RED};

epd75::Frame copy_of(const epd75::Frame& frame) {
  const auto use = FrameUse::holding(frame);
  // The returned copy is built before `use` is destroyed, so no drawing changes the pixels halfway
  // through it.
  return frame;
}

py::object to_image(const epd75::Frame& frame, const std::string& mode) {
  if (mode != "RGB" && mode != "P")
    throw py::value_error("to_image makes images of mode RGB or P, not \"" + mode + "\"");
  const py::module_ pil = py::module_::import("PIL.Image");
  const std::size_t pixels = static_cast<std::size_t>(epd75::kWidth) * epd75::kHeight;
  std::string data(pixels * (mode == "RGB" ? 3 : 1), '\0');
  auto* out = reinterpret_cast<std::uint8_t*>(data.data());
  {
    // The use ends with this block, before Pillow is called: Python code run there may let another
    // thread in, and by then the indices are a private copy.
    const auto use = FrameUse::holding(frame);
    indices_of(frame, out);
  }
  if (mode == "RGB") {
    // Expanded in place from the back, so each index is read before it is overwritten.
    for (std::size_t i = pixels; i-- > 0;) {
      // Pixel 1 writes bytes 3 to 5 and leaves index 0 unread. For pixel 0 source and target share
      // byte 0, which works because rgb refers to the table, not to the buffer.
      const EpdRgb& rgb = kScreenColors[out[i]];
      out[i * 3] = rgb[0];
      out[i * 3 + 1] = rgb[1];
      out[i * 3 + 2] = rgb[2];
    }
  }
  py::object image = pil.attr("frombytes")(mode, py::make_tuple(epd75::kWidth, epd75::kHeight), py::bytes(data));
  if (mode == "P") {
    // A flat list of nine numbers, three for each index, so index 2 finds red in entries 6 to 8.
    py::list palette;
    for (const EpdRgb& rgb : kScreenColors)
      for (std::uint8_t c : rgb) palette.append(c);
    image.attr("putpalette")(palette);
  }
  return image;
}

}  // namespace

// Entries move between the two lists by splice, which keeps their addresses and iterators valid; a
// mutex cannot be moved, and other threads may be waiting on it. Whenever the GIL is free, an
// entry here has at least one user and one in spare has none.
std::list<FrameUse::InUse> FrameUse::inUse;
std::list<FrameUse::InUse> FrameUse::spare;

FrameUse::FrameUse(const epd75::Frame& frame, bool releasesGil) {
  entry_ = std::find_if(inUse.begin(), inUse.end(), [&](const InUse& use) { return use.frame == &frame; });
  if (entry_ == inUse.end()) {
    // No thread draws on it without the GIL, and none can start while this
    // thread keeps the GIL: holding the GIL is enough.
    if (!releasesGil) return;
    if (spare.empty()) spare.emplace_back();
    inUse.splice(inUse.end(), spare, spare.begin());
    entry_ = std::prev(inUse.end());
    entry_->frame = &frame;
  }
  // Counted before the GIL goes: if the drawing ends while this thread waits, users falls from 2
  // to 1 and the entry is not recycled for another frame.
  ++entry_->users;
  holds_ = true;
  // The frame's lock is waited for without the GIL, so that the thread that
  // holds it can take the GIL to end its use.
  released_ = PyEval_SaveThread();
  entry_->lock.lock();
  // No deadlock comes from waiting for the GIL with the lock held, as a thread waits for the lock
  // only after giving up the GIL. A null released_ tells the destructor that the GIL was taken
  // back here.
  if (!releasesGil) {
    PyEval_RestoreThread(released_);
    released_ = nullptr;
  }
}

FrameUse::~FrameUse() {
  if (!holds_) return;
  // Unlocked before the GIL is waited for, so the next user can go ahead meanwhile. This use is
  // still counted, which keeps the entry in place until users is lowered under the GIL.
  entry_->lock.unlock();
  if (released_ != nullptr) PyEval_RestoreThread(released_);
  if (--entry_->users == 0) {
    entry_->frame = nullptr;
    spare.splice(spare.end(), inUse, entry_);
  }
}

void bind_frame(py::module_&, FrameClass& frame) {
  using epd75::Frame;
  frame
      .def(py::init([](const py::object& background) { return Frame(color_arg(background)); }),
           py::arg("background") = epd75::Color::white, "A frame in one colour (a Color or its name)")
      .def_static(
          "from_planes",
          [](const py::object& black, const py::object& red) {
            const ByteView b = byte_view(black, "black");
            const ByteView r = byte_view(red, "red");
            return Frame::from_planes(b.bytes, r.bytes);
          },
          py::arg("black"), py::arg("red"),
          "A frame from its two planes of 48,000 bytes: rows top to bottom, 100 bytes a row, the most\n"
          "significant bit leftmost; a 1 bit is black ink in `black`, red ink in `red` (red over black).")
      .def(
          "black_plane",
          [](const Frame& f) {
            const auto use = FrameUse::holding(f);
            return to_bytes(f.black_plane());
          },
          "The black plane as bytes (1 bit = black ink)")
      .def(
          "red_plane",
          [](const Frame& f) {
            const auto use = FrameUse::holding(f);
            return to_bytes(f.red_plane());
          },
          "The red plane as bytes (1 bit = red ink)")
      .def(
          "pixel",
          [](const Frame& f, int x, int y) {
            const auto use = FrameUse::holding(f);
            return f.pixel(x, y);
          },
          py::arg("x"), py::arg("y"), "The colour at (x, y); white outside the frame")
      .def(
          "set_pixel",
          [](Frame& f, int x, int y, const py::object& color) {
            // The colour is converted before the frame is held, so the hold covers just the write.
            const epd75::Color c = color_arg(color);
            const auto use = FrameUse::holding(f);
            f.set_pixel(x, y, c);
          },
          py::arg("x"), py::arg("y"), py::arg("color"), "Sets one pixel; outside the frame nothing changes")
      .def(
          "fill",
          [](Frame& f, const py::object& color) {
            const epd75::Color c = color_arg(color);
            const auto use = FrameUse::holding(f);
            f.fill(c);
          },
          py::arg("color"), "The whole frame in one colour")
      .def(
          "has_red",
          [](const Frame& f) {
            const auto use = FrameUse::holding(f);
            return f.has_red();
          },
          "True where any pixel is red (a partial refresh cannot show red)")
      .def(
          "encode_png",
          [](const Frame& f) {
            const auto use = FrameUse::holding(f);
            return to_bytes(f.encode_png());
          },
          "The frame as an 800 x 480 PNG in the screen's colours (white, black, #D00000)")
      .def(
          "save_png",
          [](const Frame& f, const std::filesystem::path& path) {
            const auto use = FrameUse::holding(f);
            f.save_png(path);
          },
          py::arg("path"), "Writes encode_png() to a file")
      .def_static(
          "decode_png",
          [](const py::object& data) {
            const ByteView view = byte_view(data, "data");
            return Frame::decode_png(view.bytes);
          },
          py::arg("data"),
          "A frame from an 800 x 480 PNG in exactly the screen's three colours (other pictures: from_bytes)")
      .def_static("load_png", &Frame::load_png, py::arg("path"), "decode_png() of a file")
      .def("to_image", &to_image, py::arg("mode") = "RGB",
           "The frame as an 800 x 480 PIL.Image in the screen's colours: mode \"RGB\", or \"P\" with\n"
           "palette indices 0 white, 1 black, 2 red")
      .def("copy", &copy_of)
      .def("__copy__", &copy_of)
      .def(
          "__deepcopy__", [](const Frame& f, const py::object&) { return copy_of(f); }, py::arg("memo"))
      .def(
          "__eq__",
          [](const Frame& a, const Frame& b) {
            if (&a == &b) return true;
            // One frame held at a time: a copy of the one, then the other.
            const Frame copy = copy_of(a);
            // Holding both could deadlock: a == b on one thread and b == a on another would each
            // keep one frame and wait for the other. The GIL may go during this wait and `a` be
            // drawn on, but the copy does not change.
            const auto use = FrameUse::holding(b);
            return copy == b;
          },
          py::is_operator())
      .def("__repr__", [](const Frame& f) {
        const auto use = FrameUse::holding(f);
        return std::string("<epd75.Frame 800 x 480") + (f.has_red() ? ", with red>" : ">");
      });
}

}  // namespace epd75::python
