// Helpers the binding sources share: byte buffers in, the package's error
// type out, enum arguments given by value or by name.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "epd75/names.h"
#include "epd75/status.h"

namespace epd75::python {

namespace py = pybind11;

// A read-only view of any contiguous bytes-like object (bytes, bytearray,
// memoryview, array('B')); `buffer` keeps the memory alive. Throws TypeError
// for anything else, naming `what`.
struct ByteView {
  py::buffer_info buffer;
  std::span<const std::uint8_t> bytes;
};
ByteView byte_view(const py::handle& object, const char* what);

// Raises epd75.Error (a RuntimeError) with `message`; with a kind, the
// subclass of that kind (epd75.BusyTimeout, ...), whose `kind` attribute
// holds the kind's name ("busy_timeout"). A kind of none or other is
// epd75.Error itself, whose `kind` is None.
[[noreturn]] void raise_error(const std::string& message);
[[noreturn]] void raise_error(epd75::Status::Kind kind, const std::string& message);
// Raises the error of a failed status.
[[noreturn]] inline void raise_error(const epd75::Status& status) { raise_error(status.kind, status.message); }

// Makes epd75.Error's subclasses, one a kind, in `module`.
void bind_error_kinds(py::module_& module, const py::object& error);

// The members of enum type E as its Python type holds them: each one's
// object, name and value, and all names for messages. Read from the type
// the first time (under the GIL, which serialises that) and kept for the
// life of the process, so that a name is found without building the
// type's member dictionary again.
template <typename E>
struct EnumMembers {
  struct Member {
    py::object object;
    std::string name;
    E value;
  };
  std::vector<Member> members;
  std::string names;  // "a, b, c"

  static const EnumMembers& get() {
    static EnumMembers* kept = nullptr;  // never freed: its objects outlive any call
    if (kept == nullptr) {
      auto* m = new EnumMembers;
      const py::dict dict = py::type::of<E>().attr("__members__");
      for (const auto& [name, member] : dict) {
        m->members.push_back(
            {py::reinterpret_borrow<py::object>(member), py::cast<std::string>(name), py::cast<E>(member)});
        m->names += (m->names.empty() ? "" : ", ") + m->members.back().name;
      }
      kept = m;
    }
    return *kept;
  }
};

// Adds the values of a names table (epd75/names.h) to an enum: each under
// its Python identifier, with its meaning as the docstring.
template <typename E, std::size_t N>
py::enum_<E>& add_values(py::enum_<E>& type, const epd75::Name<E> (&names)[N]) {
  for (const epd75::Name<E>& name : names)
    type.value(name.identifier.data(), name.value, name.doc.empty() ? nullptr : name.doc.data());
  return type;
}

// Whether Python text `text` of `size` bytes is `name`, with '-' for '_'.
inline bool same_name(const std::string& name, const char* text, Py_ssize_t size) {
  if (static_cast<std::size_t>(size) != name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (text[i] != name[i] && !(text[i] == '-' && name[i] == '_')) return false;
  return true;
}

// The value of enum type E given as itself or by its name ("cover",
// "floyd-steinberg" or "floyd_steinberg"; None for a member named "none").
// Throws ValueError naming `what` and the names it takes.
template <typename E>
E enum_arg(const py::handle& value, const char* what) {
  const EnumMembers<E>& m = EnumMembers<E>::get();
  for (const auto& member : m.members)
    if (value.ptr() == member.object.ptr()) return member.value;
  if (PyUnicode_Check(value.ptr())) {
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
    if (text == nullptr) throw py::error_already_set();
    for (const auto& member : m.members)
      if (same_name(member.name, text, size)) return member.value;
  } else if (value.is_none()) {
    for (const auto& member : m.members)
      if (member.name == "none") return member.value;
  } else if (py::isinstance<E>(value)) {  // a member returned by a call, not the type's own object
    return value.cast<E>();
  }
  throw py::value_error(std::string(what) + " must be one of " + m.names + ", not " +
                        py::repr(value).cast<std::string>());
}

}  // namespace epd75::python
