// epd75._virtual: the Panel on the virtual board, and the board's own view.
#include <pybind11/pybind11.h>

#include "python/bindings/panel_binding.h"
#include "python/bindings/virtual_board_binding.h"

PYBIND11_MODULE(_virtual, module) {
  module.doc() = "The panel on the virtual board (an lgpio stand-in with a panel emulator)";
  epd75::python::bind_panel(module, true);
  epd75::python::bind_virtual_board(module);
}
