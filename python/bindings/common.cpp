/*
 * Turns a Python buffer into a span of bytes that lasts as long as its view, and raises the
 * package's own Python error type from C++.
 */
#include "python/bindings/common.h"

namespace epd75_python {

ByteView byte_view(const py::handle& object, const char* what) {
  if (!PyObject_CheckBuffer(object.ptr()))
    throw py::type_error(std::string(what) + " must be bytes-like (bytes, bytearray, memoryview), not " +
                         py::str(py::type::of(object).attr("__name__")).cast<std::string>());
  ByteView view{py::reinterpret_borrow<py::buffer>(object).request(), {}};
  // memoryview(b)[::2] has a stride of 2: pointer and size would then cover skipped bytes, so it
  // is refused.
  if (view.buffer.itemsize != 1 || view.buffer.ndim != 1 || view.buffer.strides[0] != 1)
    throw py::type_error(std::string(what) + " must be contiguous bytes");
  view.bytes = {static_cast<const std::uint8_t*>(view.buffer.ptr), static_cast<std::size_t>(view.buffer.size)};
  return view;
}

void raise_error(const std::string& message) {
  const py::object error = py::module_::import("epd75._frame").attr("Error");
  PyErr_SetString(error.ptr(), message.c_str());
  throw py::error_already_set();
}

}  // namespace epd75_python
