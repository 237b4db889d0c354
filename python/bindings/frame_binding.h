// The pieces of epd75._frame, one source each: the Frame itself (pixels,
// planes, PNG), its conversions to and from Pillow images with the picture
// import, and drawing.
#pragma once

#include <pybind11/pybind11.h>

#include "epd75/frame.h"

namespace epd75_python {

namespace py = pybind11;
using FrameClass = py::class_<epd75::Frame>;

void bind_frame(py::module_& module, FrameClass& frame);
void bind_image(py::module_& module, FrameClass& frame);
void bind_drawing(py::module_& module, FrameClass& frame);

}  // namespace epd75_python
