#include "python/bindings/virtual_board_binding.h"

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <filesystem>
#include <optional>
#include <stdexcept>

#include "epd75/frame.h"
#include "python/bindings/common.h"
#include "python/bindings/panel_binding.h"
#include "sim/sim.h"

namespace epd75_python {

namespace {

// The faults as a comma list, or as a list of names.
std::string faults_arg(const py::handle& faults) {
  if (py::isinstance<py::str>(faults)) return faults.cast<std::string>();
  std::string list;
  for (const py::handle& name : faults) {
    if (!py::isinstance<py::str>(name)) throw py::type_error("faults must be a string or a list of strings");
    list += (list.empty() ? "" : ",") + name.cast<std::string>();
  }
  return list;
}

void reset(const std::optional<std::filesystem::path>& out, const py::object& faults, bool realtime, double idle_exit) {
  epd_sim::Options options;
  options.out_dir = out ? out->string() : std::string();
  options.faults = faults_arg(faults);
  options.realtime = realtime;
  options.idle_exit = idle_exit;
  const auto board = take_board();
  try {
    epd_sim::reset(options);
  } catch (const std::invalid_argument& e) {
    throw py::value_error(e.what());
  } catch (const std::exception& e) {
    raise_error(e.what());
  }
}

epd75::Frame screen_frame() {
  std::vector<std::uint8_t> black(epd75::kPlaneBytes), red(epd75::kPlaneBytes);
  {
    const auto board = take_board();
    const std::vector<epd_sim::Colour> screen = epd_sim::screen();
    for (std::size_t i = 0; i < screen.size(); ++i) {
      const auto bit = static_cast<std::uint8_t>(0x80u >> (i % 8));
      if (screen[i] == epd_sim::Colour::black) black[i / 8] |= bit;
      if (screen[i] == epd_sim::Colour::red) red[i / 8] |= bit;
    }
  }
  return epd75::Frame::from_planes(black, red);
}

// Runs one read of the board's state with the board to itself.
template <typename Read>
auto board_read(Read read) {
  return [read] {
    const auto board = take_board();
    return read();
  };
}

}  // namespace

void bind_virtual_board(py::module_& module) {
  py::class_<epd_sim::Configuration>(module, "Configuration", "The controller's configuration in force at a refresh")
      .def_readonly("black_white", &epd_sim::Configuration::black_white)
      .def_readonly("ddx", &epd_sim::Configuration::ddx)
      .def_readonly("rows_reversed", &epd_sim::Configuration::rows_reversed)
      .def_readonly("columns_reversed", &epd_sim::Configuration::columns_reversed)
      .def_readonly("hres", &epd_sim::Configuration::hres)
      .def_readonly("vres", &epd_sim::Configuration::vres)
      .def_readonly("forced_temperature", &epd_sim::Configuration::forced_temperature)
      .def_readonly("reset_time", &epd_sim::Configuration::reset_time);
  py::class_<epd_sim::Refresh>(module, "Refresh", "One refresh the panel finished")
      .def_readonly("index", &epd_sim::Refresh::index)
      .def_readonly("kind", &epd_sim::Refresh::kind, "\"full\", \"fast\" or \"partial\"")
      .def_readonly("start", &epd_sim::Refresh::start, "board clock, seconds")
      .def_readonly("end", &epd_sim::Refresh::end, "board clock, seconds")
      .def_property_readonly(
          "window",
          [](const epd_sim::Refresh& r) { return py::make_tuple(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1); },
          "the rectangle the screen took, (x, y, width, height)")
      .def_readonly("frame", &epd_sim::Refresh::frame, "its picture, relative to the output folder; \"\" without")
      .def_readonly("bytes", &epd_sim::Refresh::bytes, "bytes on the link since the refresh before it ended")
      .def_readonly("violations", &epd_sim::Refresh::violations)
      .def_readonly("warnings", &epd_sim::Refresh::warnings)
      .def_readonly("config", &epd_sim::Refresh::config)
      .def("__repr__",
           [](const epd_sim::Refresh& r) { return "<Refresh " + std::to_string(r.index) + " " + r.kind + ">"; });
  py::class_<epd_sim::Violation>(module, "Violation", "A protocol violation the checker found")
      .def_readonly("time", &epd_sim::Violation::time)
      .def_readonly("text", &epd_sim::Violation::text)
      .def("__repr__", [](const epd_sim::Violation& v) { return "<Violation " + v.text + ">"; });
  py::class_<epd_sim::Warning>(module, "Warning", "What the controller accepts but was most likely not meant")
      .def_readonly("time", &epd_sim::Warning::time)
      .def_readonly("text", &epd_sim::Warning::text)
      .def("__repr__", [](const epd_sim::Warning& w) { return "<Warning " + w.text + ">"; });

  module.def("reset", &reset, py::kw_only(), py::arg("out") = py::none(), py::arg("faults") = "",
             py::arg("realtime") = false, py::arg("idle_exit") = 0.0,
             "A fresh board: outputs in `out` (None: no files), faults to inject, real time or not,\n"
             "seconds of only sleeping after which the board ends the process (0: never)");
  module.def("now", board_read(&epd_sim::now), "The board clock, seconds");
  module.def("trace", board_read(&epd_sim::trace), "The trace so far, a line an entry");
  module.def("refreshes", board_read([] { return epd_sim::refreshes(); }));
  module.def("violations", board_read([] { return epd_sim::violations(); }));
  module.def("warnings", board_read([] { return epd_sim::warnings(); }));
  module.def("summary", board_read(&epd_sim::summary), "The one-line summary of the run so far");
  module.def("write_outputs", board_read(&epd_sim::write_outputs), "Writes screen.png, report.html and trace.txt now");
  module.def("panel_asleep", board_read(&epd_sim::panel_asleep));
  module.def(
      "plane",
      [](int which) {
        if (which != 1 && which != 2) throw py::value_error("plane must be 1 or 2");
        const auto board = take_board();
        const auto plane = epd_sim::plane(which);
        return py::bytes(reinterpret_cast<const char*>(plane.data()), plane.size());
      },
      py::arg("which"), "The panel's memory loaded after 0x10 (1) or 0x13 (2)");
  module.def("screen_frame", &screen_frame, "What the panel shows now, as a Frame");
  module.def(
      "screen", [] { return py::cast(screen_frame()).attr("to_image")("RGB"); },
      "What the panel shows now, as an 800 x 480 PIL.Image in the screen's colours");
}

}  // namespace epd75_python
