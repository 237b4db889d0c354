// The pieces of epd75._frame, one source each: the Frame itself (pixels,
// planes, PNG), its conversions to and from Pillow images with the picture
// import, and drawing.
#pragma once

#include <pybind11/pybind11.h>

#include <list>
#include <mutex>

#include "epd75/frame.h"

namespace epd75::python {

namespace py = pybind11;
using FrameClass = py::class_<epd75::Frame>;

void bind_frame(py::module_& module, FrameClass& frame);

// One use of a frame's pixels or settings by a method of epd75._frame.
// Drawing lets the GIL go while it draws (FrameUse::drawing), so that other
// threads run meanwhile and frames on several threads draw at once; a frame
// drawn on that way is held by its own lock, and every other use of it
// (FrameUse::holding, which keeps the GIL) waits for that lock, without the
// GIL, for the call. So one frame is drawn on by one thread at a time and
// never read while it is drawn on. Made and ended with the GIL held.
class FrameUse {
 public:
  // Drawings of fewer pixels than this keep the GIL: letting it go and
  // taking it back costs more than they take, and while another thread
  // runs Python code, taking it back may wait for that thread's turn.
  static constexpr double kUnlockedPixels = 16384;

  // Keeps the GIL; waits while another thread draws on the frame.
  static FrameUse holding(const epd75::Frame& frame) { return FrameUse(frame, false); }
  // A drawing of about `pixels` pixels: lets the GIL go until the use ends
  // where it is large enough, holding the frame's lock meanwhile.
  static FrameUse drawing(const epd75::Frame& frame, double pixels) {
    return FrameUse(frame, pixels >= kUnlockedPixels);
  }
  ~FrameUse();
  FrameUse(const FrameUse&) = delete;
  FrameUse& operator=(const FrameUse&) = delete;

 private:
  // A frame in use without the GIL somewhere, with its users (those that
  // hold or wait for its lock). The list of them is read and changed with
  // the GIL held only, which orders those changes.
  struct InUse {
    const epd75::Frame* frame = nullptr;
    int users = 0;
    std::mutex lock;
  };
  static std::list<InUse> inUse;
  static std::list<InUse> spare;  // entries for reuse, so that a use allocates nothing

  FrameUse(const epd75::Frame& frame, bool releasesGil);

  std::list<InUse>::iterator entry_;
  bool holds_ = false;
  PyThreadState* released_ = nullptr;  // this thread's state while the GIL is let go
};
void bind_image(py::module_& module, FrameClass& frame);
void bind_drawing(py::module_& module, FrameClass& frame);

}  // namespace epd75::python
