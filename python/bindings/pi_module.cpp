// epd75._pi: the Panel on the real board, over liblgpio.
#include <pybind11/pybind11.h>

#include "python/bindings/panel_binding.h"

PYBIND11_MODULE(_pi, module) {
  module.doc() = "The panel on the Raspberry Pi's GPIO chip and SPI link, over liblgpio";
  epd75::python::bind_panel(module, false);
}
