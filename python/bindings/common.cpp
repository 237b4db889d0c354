/*
 * Checks bytes-like arguments for the bindings and turns failures into Python exceptions.
 * bind_error_kinds has to run before an error of a named kind is raised: it creates the exception
 * classes, and raise_error finds them by name in epd75._frame. Both index kErrorClasses by the
 * kind's number, so its rows must stay in the order of Kind and kKindNames.
 */
#include "python/bindings/common.h"

#include <iterator>

namespace epd75::python {

ByteView byte_view(const py::handle& object, const char* what) {
  if (!PyObject_CheckBuffer(object.ptr()))
    throw py::type_error(std::string(what) + " must be bytes-like (bytes, bytearray, memoryview), not " +
                         py::str(py::type::of(object).attr("__name__")).cast<std::string>());
  ByteView view{py::reinterpret_borrow<py::buffer>(object).request(), {}};
  // A memoryview slice such as m[::2] has a stride of 2; without the stride test the span would
  // cover the skipped bytes too.
  if (view.buffer.itemsize != 1 || view.buffer.ndim != 1 || view.buffer.strides[0] != 1)
    throw py::type_error(std::string(what) + " must be contiguous bytes");
  view.bytes = {static_cast<const std::uint8_t*>(view.buffer.ptr), static_cast<std::size_t>(view.buffer.size)};
  return view;
}

namespace {

using Kind = epd75::Status::Kind;

// The Python class of each kind, in the kinds' order, with its docstring;
// none for success and for a fault of no kind of its own.
struct ErrorClass {
  const char* name;
  const char* doc;
};
constexpr ErrorClass kErrorClasses[] = {
    {nullptr, nullptr},
    {nullptr, nullptr},
    {"BadArgument", "The call was wrong: a wiring or window the panel cannot take"},
    {"Closed", "The panel is closed"},
    {"OperationUnderWay", "Started from the progress callback of an operation of the same panel"},
    {"InUse", "Another Panel of this program has the SPI device or one of the lines"},
    {"BoardModelUnknown", "The board model could not be told"},
    {"NoGpioChip", "The GPIO chip did not open"},
    {"LineBusy", "Another program holds one of the panel's lines"},
    {"LineRefused", "A line of the panel could not be claimed"},
    {"NoSpi", "The SPI device did not open"},
    {"SpiWriteFailed", "An SPI write failed"},
    {"BusyTimeout", "The busy line stayed low past its bound: the panel did not answer"},
    {"BusyUnreadable", "The busy line could not be read"},
    {"NoPanel", "The busy line never went low during a refresh: nothing took the frame"},
    {"CareRefused", "A refresh sooner than the care of the panel allows, refused by its rule"},
};
// Compares the counts only: two rows swapped would still compile and raise the wrong class.
static_assert(std::size(kErrorClasses) == std::size(epd75::kKindNames));

}  // namespace

void raise_error(const std::string& message) { raise_error(Kind::other, message); }

void raise_error(Kind kind, const std::string& message) {
  const char* name = kErrorClasses[static_cast<std::size_t>(kind)].name;
  const py::object error = py::module_::import("epd75._frame").attr(name != nullptr ? name : "Error");
  PyErr_SetString(error.ptr(), message.c_str());
  // Takes over the error just set, which pybind11 hands back to Python at the call boundary.
  throw py::error_already_set();
}

void bind_error_kinds(py::module_& module, const py::object& error) {
  // Set on the base class, so that Error itself reads None and the subclasses override it below.
  error.attr("kind") = py::none();
  for (std::size_t i = 0; i < std::size(kErrorClasses); ++i) {
    const ErrorClass& c = kErrorClasses[i];
    if (c.name == nullptr) continue;
    const std::string qualified = "epd75." + std::string(c.name);
    // With `error` as the base, an except clause for epd75.Error catches these classes too.
    auto type =
        py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(qualified.c_str(), c.doc, error.ptr(), nullptr));
    if (!type) throw py::error_already_set();
    type.attr("kind") = std::string(epd75::kKindNames[i]);
    module.add_object(c.name, type);
  }
}

}  // namespace epd75::python
