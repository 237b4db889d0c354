// The Panel class of a board's module (epd75._virtual, epd75._pi): the same
// binding over whichever board the module is linked with.
#pragma once

#include <pybind11/pybind11.h>

#include <mutex>

namespace epd75::python {

// Adds `Panel`, `sleep` and `now` to `module`; imports epd75._frame for the
// Frame type. `serialised`: every Panel's operations take the board in turn
// (the virtual board); otherwise each Panel waits only for its own.
void bind_panel(pybind11::module_& module, bool serialised);

// How many Panels of this module are open.
int panels_open();

// The board of this process, for one operation at a time whichever thread and
// Panel it comes from. Called with the GIL held; lets go of it while waiting
// for another thread's operation, and raises epd75.Error when called from
// inside an operation (a progress callback).
std::unique_lock<std::mutex> take_board();

}  // namespace epd75::python
