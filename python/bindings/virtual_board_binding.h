// The virtual board's own view, for tests of one's programs: a fresh board
// with its settings, the screen, the refreshes, the trace and the checker's
// findings (the board's C++ test API, sim.h).
#pragma once

#include <pybind11/pybind11.h>

namespace epd75::python {

void bind_virtual_board(pybind11::module_& module);

}  // namespace epd75::python
