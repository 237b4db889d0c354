// Helpers the binding sources share: byte buffers in, the package's error
// type out, enum arguments given by value or by name.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <span>
#include <string>

namespace epd75_python {

namespace py = pybind11;

// A read-only view of any contiguous bytes-like object (bytes, bytearray,
// memoryview, array('B')); `buffer` keeps the memory alive. Throws TypeError
// for anything else, naming `what`.
struct ByteView {
  py::buffer_info buffer;
  std::span<const std::uint8_t> bytes;
};
ByteView byte_view(const py::handle& object, const char* what);

// Raises epd75.Error (a RuntimeError) with `message`.
[[noreturn]] void raise_error(const std::string& message);

// The value of enum type E given as itself or by its name ("cover",
// "floyd-steinberg" or "floyd_steinberg"; None for a member named "none").
// Throws ValueError naming `what` and the names it takes.
template <typename E>
E enum_arg(const py::handle& value, const char* what) {
  if (py::isinstance<E>(value)) return value.cast<E>();
  const py::dict members = py::type::of<E>().attr("__members__");
  std::string name;
  if (value.is_none()) {
    name = "none";
  } else if (py::isinstance<py::str>(value)) {
    name = value.cast<std::string>();
    for (char& c : name)
      if (c == '-') c = '_';
  }
  if (!name.empty() && members.contains(name)) return members[name.c_str()].cast<E>();
  std::string names;
  for (const auto& item : members) names += (names.empty() ? "" : ", ") + item.first.cast<std::string>();
  throw py::value_error(std::string(what) + " must be one of " + names + ", not " +
                        py::repr(value).cast<std::string>());
}

}  // namespace epd75_python
