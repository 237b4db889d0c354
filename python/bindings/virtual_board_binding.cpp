#include "python/bindings/virtual_board_binding.h"

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <array>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <tuple>

#include "epd75/frame.h"
#include "python/bindings/common.h"
#include "python/bindings/panel_binding.h"
#include "sim/settings.h"
#include "sim/sim.h"

namespace epd75::python {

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

// Whether this process's board was made by this module (reset, or
// configure from the environment): made by the first lgpio call instead, a
// bad setting would end the interpreter.
bool board_made = false;
// The options of the last reset (out folder, faults, realtime, idle span):
// a Panel that asks for the same again keeps the board as it is.
std::optional<std::tuple<std::string, std::string, bool, double>> reset_with;

void reset(const std::optional<std::filesystem::path>& out, const py::object& faults, bool realtime, double idle_exit) {
  epd75::sim::Options options;
  options.end_process = false;  // the idle end ends the program through SystemExit (check_run)
  options.out_dir = out ? out->string() : std::string();
  options.faults = faults_arg(faults);
  options.realtime = realtime;
  options.idle_exit = idle_exit;
  if (const auto checked = epd75::sim::settings_from_options(options); !checked.value)
    throw py::value_error(checked.error);
  // A fresh board would pull the panels from under the open ones: refused
  // before anything is touched, unless the options are those it has.
  const auto wanted = std::make_tuple(options.out_dir, options.faults, options.realtime, options.idle_exit);
  if (panels_open() > 0) {
    if (reset_with == wanted) return;
    raise_error("a Panel is open on the virtual board: close it before the board starts afresh with new options");
  }
  const auto board = take_board();
  try {
    board_made = true;
    reset_with.reset();
    epd75::sim::reset(options);
    reset_with = wanted;
  } catch (const std::invalid_argument& e) {
    throw py::value_error(e.what());
  } catch (const std::exception& e) {
    raise_error(e.what());
  }
}

// The board from the environment (EPD_SIM_*), once: a bad setting, an
// output folder that is a file or that another run holds, is an epd75.Error
// instead of the end of the interpreter.
void configure() {
  if (board_made) return;
  const auto board = take_board();
  board_made = true;
  reset_with.reset();
  try {
    epd75::sim::configure_from_environment(false);
  } catch (const std::exception& e) {
    raise_error(std::string("the virtual board's settings: ") + e.what());
  }
}

// Once the board's run has ended (its idle span passed), the program ends
// too, as a program linked with the board does, but through SystemExit so
// that its finally blocks and exit handlers run.
void check_run() {
  const epd75::sim::RunEnd end = [] {
    const auto board = take_board();
    return epd75::sim::run_end();
  }();
  if (!end.over) return;
  PyErr_SetObject(PyExc_SystemExit, py::int_(end.status).ptr());
  throw py::error_already_set();
}

// A panel's SPI device, given as (device, channel).
epd75::sim::SpiDevice device_arg(const std::tuple<int, int>& spi) { return {std::get<0>(spi), std::get<1>(spi)}; }

// A wiring for the board: raises ValueError for one it cannot take.
void attach_panel(int spi_device, int spi_channel, int reset_pin, int dc_pin, int busy_pin) {
  const auto board = take_board();
  try {
    epd75::sim::attach_panel({spi_device, spi_channel, reset_pin, dc_pin, busy_pin});
  } catch (const std::exception& e) {
    const std::string prefix = "epd75::sim::attach_panel: ";
    const std::string what = e.what();
    raise_error("the virtual board cannot wire this panel: " +
                (what.starts_with(prefix) ? what.substr(prefix.size()) : what));
  }
}

epd75::Frame screen_frame(const std::tuple<int, int>& spi) {
  std::vector<std::uint8_t> black(epd75::kPlaneBytes), red(epd75::kPlaneBytes);
  {
    const auto board = take_board();
    const std::vector<epd75::sim::Colour> screen = epd75::sim::screen(device_arg(spi));
    for (std::size_t i = 0; i < screen.size(); ++i) {
      const auto bit = static_cast<std::uint8_t>(0x80u >> (i % 8));
      if (screen[i] == epd75::sim::Colour::black) black[i / 8] |= bit;
      if (screen[i] == epd75::sim::Colour::red) red[i / 8] |= bit;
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

// The same for a read of one panel's state, given its SPI device; a device
// without a panel is an epd75.Error.
template <typename Read>
auto panel_read(Read read) {
  return [read](const std::tuple<int, int>& spi) {
    const auto board = take_board();
    try {
      return read(device_arg(spi));
    } catch (const std::invalid_argument& e) {
      raise_error(e.what());
    }
  };
}

}  // namespace

void bind_virtual_board(py::module_& module) {
  py::class_<epd75::sim::Configuration>(module, "Configuration", "The controller's configuration in force at a refresh")
      .def_readonly("black_white", &epd75::sim::Configuration::black_white)
      .def_readonly("ddx", &epd75::sim::Configuration::ddx)
      .def_readonly("rows_reversed", &epd75::sim::Configuration::rows_reversed)
      .def_readonly("columns_reversed", &epd75::sim::Configuration::columns_reversed)
      .def_readonly("hres", &epd75::sim::Configuration::hres)
      .def_readonly("vres", &epd75::sim::Configuration::vres)
      .def_readonly("forced_temperature", &epd75::sim::Configuration::forced_temperature)
      .def_readonly("reset_time", &epd75::sim::Configuration::reset_time)
      .def_property_readonly(
          "border",
          [](const epd75::sim::Configuration& c) {
            constexpr std::array<const char*, 6> kNames{"white", "black", "red", "floating", "lut", "waveform"};
            return std::string(kNames.at(static_cast<std::size_t>(c.border)));
          },
          "the border as the controller drives it: a colour, \"floating\", \"lut\" (its border waveform) or "
          "\"waveform\" (black/white mode's)");
  py::class_<epd75::sim::Refresh>(module, "Refresh", "One refresh the panel finished")
      .def_readonly("index", &epd75::sim::Refresh::index)
      .def_readonly("kind", &epd75::sim::Refresh::kind, "\"full\", \"fast\" or \"partial\"")
      .def_readonly("start", &epd75::sim::Refresh::start, "board clock, seconds")
      .def_readonly("end", &epd75::sim::Refresh::end, "board clock, seconds")
      .def_property_readonly(
          "window",
          [](const epd75::sim::Refresh& r) { return py::make_tuple(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1); },
          "the rectangle the screen took, (x, y, width, height)")
      .def_readonly("frame", &epd75::sim::Refresh::frame, "its picture, relative to the output folder; \"\" without")
      .def_readonly("bytes", &epd75::sim::Refresh::bytes, "bytes on the link since the refresh before it ended")
      .def_readonly("violations", &epd75::sim::Refresh::violations)
      .def_readonly("warnings", &epd75::sim::Refresh::warnings)
      .def_readonly("config", &epd75::sim::Refresh::config)
      .def("__repr__",
           [](const epd75::sim::Refresh& r) { return "<Refresh " + std::to_string(r.index) + " " + r.kind + ">"; });
  py::class_<epd75::sim::Violation>(module, "Violation", "A protocol violation the checker found")
      .def_readonly("time", &epd75::sim::Violation::time)
      .def_readonly("text", &epd75::sim::Violation::text)
      .def("__repr__", [](const epd75::sim::Violation& v) { return "<Violation " + v.text + ">"; });
  py::class_<epd75::sim::Warning>(module, "Warning", "What the controller accepts but was most likely not meant")
      .def_readonly("time", &epd75::sim::Warning::time)
      .def_readonly("text", &epd75::sim::Warning::text)
      .def("__repr__", [](const epd75::sim::Warning& w) { return "<Warning " + w.text + ">"; });

  module.def("reset", &reset, py::kw_only(), py::arg("out") = py::none(), py::arg("faults") = "",
             py::arg("realtime") = false, py::arg("idle_exit") = 0.0,
             "A fresh board: outputs in `out` (None: no files), faults to inject, real time or not,\n"
             "seconds of only sleeping after which the board ends the process (0: never)");
  module.def("configure", &configure, "Makes the board from the environment, where no reset() made it");
  module.def("check_run", &check_run, "Raises SystemExit(status) once the board's run has ended");
  module.def("attach_panel", &attach_panel, py::kw_only(), py::arg("spi_device"), py::arg("spi_channel"),
             py::arg("reset_pin"), py::arg("dc_pin"), py::arg("busy_pin"),
             "Wires a panel to the board on these lines, before its SPI device is opened");
  module.def("panels", board_read([] {
               std::vector<std::tuple<int, int, int, int, int>> out;
               for (const epd75::sim::Wiring& w : epd75::sim::panels())
                 out.emplace_back(w.spi_device, w.spi_channel, w.reset, w.data_command, w.busy);
               return out;
             }),
             "The board's panels: (spi_device, spi_channel, reset_pin, dc_pin, busy_pin) each");
  const auto spi = py::arg("spi") = std::make_tuple(0, 0);
  module.def("trace", panel_read([](epd75::sim::SpiDevice d) { return epd75::sim::panel_trace(d); }), spi,
             "The panel's trace so far, a line an entry");
  module.def("refreshes", panel_read([](epd75::sim::SpiDevice d) { return epd75::sim::refreshes(d); }), spi);
  module.def("violations", panel_read([](epd75::sim::SpiDevice d) { return epd75::sim::violations(d); }), spi);
  module.def("warnings", panel_read([](epd75::sim::SpiDevice d) { return epd75::sim::warnings(d); }), spi);
  module.def("summary", panel_read([](epd75::sim::SpiDevice d) { return epd75::sim::panel_summary(d); }), spi,
             "The one-line summary of the panel's run so far");
  module.def("write_outputs", board_read([] { epd75::sim::write_outputs(); }),
             "Writes screen.png, report.html and trace.txt now");
  module.def("panel_asleep", panel_read([](epd75::sim::SpiDevice d) { return epd75::sim::panel_state(d).asleep; }),
             spi);
  module.def(
      "plane",
      [](int which, const std::tuple<int, int>& spi) {
        if (which != 1 && which != 2) throw py::value_error("plane must be 1 or 2");
        return panel_read([which](epd75::sim::SpiDevice d) {
          const auto plane = epd75::sim::plane(which, d);
          return py::bytes(reinterpret_cast<const char*>(plane.data()), plane.size());
        })(spi);
      },
      py::arg("which"), spi, "The panel's memory loaded after 0x10 (1) or 0x13 (2)");
  module.def("screen_frame", &screen_frame, spi, "What the panel shows now, as a Frame");
  module.def(
      "screen", [](const std::tuple<int, int>& d) { return py::cast(screen_frame(d)).attr("to_image")("RGB"); }, spi,
      "What the panel shows now, as an 800 x 480 PIL.Image in the screen's colours");
}

}  // namespace epd75::python
