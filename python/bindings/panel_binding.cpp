// Panel: each operation copies what it needs from Python, lets go of the GIL
// for the panel's work (the refresh wait is most of it) and raises epd75.Error
// with the library's message when the panel reports a failure.
#include "python/bindings/panel_binding.h"

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <tuple>

#include "epd75/panel.h"
#include "python/bindings/common.h"

namespace epd75::python {

namespace {

using epd75::Frame;
using epd75::Status;
using epd75::Window;

std::mutex board_mutex;
thread_local bool in_operation = false;  // this thread runs a board operation (a progress callback may be running)
std::atomic<int> open_panels{0};         // Panels of this module not yet closed

// `mutex` locked, letting go of the GIL while another thread holds it.
std::unique_lock<std::mutex> lock_releasing_gil(std::mutex& mutex) {
  std::unique_lock lock(mutex, std::try_to_lock);
  if (!lock.owns_lock()) {
    py::gil_scoped_release unlocked;
    lock.lock();
  }
  return lock;
}

struct InOperation {
  InOperation() { in_operation = true; }
  ~InOperation() { in_operation = false; }
  InOperation(const InOperation&) = delete;
  InOperation& operator=(const InOperation&) = delete;
};

// A copy of a Frame argument, made by the frame module, which waits for a
// drawing another thread is making on it (its lock lives there).
Frame frame_copy(const py::handle& frame) {
  if (!py::isinstance<Frame>(frame))
    throw py::type_error("frame must be an epd75.Frame, not " +
                         py::str(py::type::of(frame).attr("__name__")).cast<std::string>());
  return frame.attr("copy")().cast<Frame>();
}

Window window_arg(const py::handle& value) {
  try {
    const auto [x, y, width, height] = value.cast<std::tuple<int, int, int, int>>();
    return {x, y, width, height};
  } catch (const py::cast_error&) {
    throw py::type_error("window must be a tuple (x, y, width, height) of ints, not " +
                         py::repr(value).cast<std::string>());
  }
}

// The words of a names table as a message lists them, quoted: "a", "b" or
// "c"; with `or_else`, "a", "b", "c" or None.
template <typename T, std::size_t N>
std::string quoted_words(const epd75::Name<T> (&names)[N], std::string_view or_else = {}) {
  std::string out;
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) out += i + 1 == N && or_else.empty() ? " or " : ", ";
    out += '"' + std::string(names[i].word) + '"';
  }
  if (!or_else.empty()) out += " or " + std::string(or_else);
  return out;
}

std::optional<epd75::Border> border_arg(const py::object& border) {
  if (border.is_none()) return std::nullopt;
  const std::string name = py::isinstance<py::str>(border) ? border.cast<std::string>() : std::string();
  if (const auto named = epd75::named(epd75::kBorderNames, name)) return *named;
  throw py::value_error("border must be " + quoted_words(epd75::kBorderNames, "None") + ", not " +
                        py::repr(border).cast<std::string>());
}

class PanelHandle {
 public:
  // `serialised`: every operation of every Panel takes the board in turn
  // (the virtual board, one model read and driven by all); otherwise each
  // Panel only waits for its own operations, and panels refresh side by side.
  PanelHandle(const epd75::PanelConfig& config, bool serialised)
      : serialised_(serialised), panel_(std::make_unique<epd75::Panel>(config)) {
    const Status opened = run([&] { return panel_->open(); });
    if (!opened) {
      panel_.reset();
      raise_error(opened);
    }
    ++open_panels;
  }
  ~PanelHandle() {
    if (!panel_) return;
    // Collected inside a progress callback of this thread: waiting for the
    // panel would wait for itself, so the lines stay claimed.
    if (in_operation) {
      static_cast<void>(panel_.release());
      return;
    }
    try {
      const auto held = hold();
      panel_.reset();
      --open_panels;
    } catch (...) {
      // The lock could not be taken: the lines stay claimed, rather than the
      // panel closed under another thread's operation.
      static_cast<void>(panel_.release());
    }
  }
  PanelHandle(const PanelHandle&) = delete;
  PanelHandle& operator=(const PanelHandle&) = delete;

  std::vector<std::string> show(const py::object& frame, const py::object& mode) {
    const epd75::Mode m = enum_arg<epd75::Mode>(mode, "mode");
    return checked(run([&, copy = frame_copy(frame)] { return panel_->show(copy, m); }));
  }

  std::tuple<int, int, int, int> show_window(const py::object& frame, const py::object& window) {
    const Window w = window_arg(window);
    Window refreshed;
    checked(run([&, copy = frame_copy(frame)] { return panel_->show_window(copy, w, &refreshed); }));
    return {refreshed.x, refreshed.y, refreshed.width, refreshed.height};
  }

  std::vector<std::string> clear(const py::object& color) {
    const epd75::Color c = enum_arg<epd75::Color>(color, "color");
    return checked(run([&] { return panel_->clear(c); }));
  }

  void sleep() {
    checked(run([&] { return panel_->sleep(); }));
  }

  // Puts a panel this Panel woke to sleep and lets go of the lines and the
  // link, once an operation of another thread is over; every later operation
  // raises. A panel that failed to answer is not sent the sleep sequence.
  void close() {
    Status status;
    {
      const auto held = hold();
      if (!panel_) return;
      {
        py::gil_scoped_release unlocked;
        status = panel_->close();
      }
      panel_.reset();
      --open_panels;
    }
    checked(status);
  }
  bool closed() const { return !panel_; }

  // Called with the fraction of each refresh wait gone (0 to 1); None: no calls.
  void set_progress(const py::object& progress) {
    if (!progress.is_none() && !PyCallable_Check(progress.ptr()))
      throw py::type_error("progress must be callable or None");
    const auto held = hold();
    ensure_open();
    progress_ = progress;
    if (progress.is_none()) {
      panel_->set_progress({});
      return;
    }
    panel_->set_progress([this](double fraction) {
      py::gil_scoped_acquire locked;
      if (progress_error_) return;
      try {
        progress_(fraction);
      } catch (py::error_already_set& e) {
        progress_error_ = std::move(e);
      }
    });
  }

  // From the next full or fast refresh on; raises on a closed panel.
  void set_border(const py::object& border) {
    const std::optional<epd75::Border> b = border_arg(border);
    const auto held = hold();
    ensure_open();
    panel_->set_border(b);
  }

  std::optional<double> last_refresh() const { return panel_ ? panel_->last_refresh() : std::nullopt; }
  int partials_since_full() const { return panel_ ? panel_->partials_since_full() : 0; }

  // The garbage collector's view: the progress callback may refer back to
  // the Panel (a bound method), which would keep both alive for ever.
  int traverse(visitproc visit, void* arg) const {
    Py_VISIT(progress_.ptr());
    return 0;
  }
  void clear_references() {
    if (panel_ && !in_operation) {
      const auto held = hold();
      if (panel_) panel_->set_progress({});
    }
    progress_ = py::none();
  }

 private:
  void ensure_open() const {
    if (!panel_) raise_error(Status::Kind::closed, "the panel is closed");
  }

  // The lock an operation of this Panel takes: the board's, or its own.
  // Raises inside a progress callback, where it would wait for itself.
  std::unique_lock<std::mutex> hold() {
    if (in_operation)
      raise_error(Status::Kind::operation_under_way,
                  "the panel is busy: no board operation can start inside a progress callback");
    return lock_releasing_gil(serialised_ ? board_mutex : own_mutex_);
  }

  // Runs one panel operation with the lock held and without the GIL; an
  // exception raised by the progress callback comes out once it is done.
  template <typename Operation>
  Status run(Operation&& operation) {
    Status status;
    {
      const auto held = hold();
      ensure_open();  // after the lock: a close() of another thread has finished
      py::gil_scoped_release unlocked;
      const InOperation running;
      status = operation();
    }
    if (progress_error_) {
      py::error_already_set error = std::move(*progress_error_);
      progress_error_.reset();
      throw error;
    }
    return status;
  }

  static std::vector<std::string> checked(const Status& status) {
    if (!status) raise_error(status);
    return status.notes;
  }

  bool serialised_;
  std::mutex own_mutex_;
  std::unique_ptr<epd75::Panel> panel_;
  py::object progress_ = py::none();
  std::optional<py::error_already_set> progress_error_;
};

epd75::IntervalRule rule_arg(const std::string& rule) {
  if (const auto named = epd75::named(epd75::kIntervalRuleNames, rule)) return *named;
  throw py::value_error("care must be " + quoted_words(epd75::kIntervalRuleNames) + ", not \"" + rule + "\"");
}

// The state file argument: the default place, none (None), or a path.
struct DefaultStateFile {};

}  // namespace

std::unique_lock<std::mutex> take_board() {
  if (in_operation)
    raise_error(Status::Kind::operation_under_way,
                "the panel is busy: no board operation can start inside a progress callback");
  return lock_releasing_gil(board_mutex);
}

int panels_open() { return open_panels.load(); }

void bind_panel(py::module_& module, bool serialised) {
  py::module_::import("epd75._frame");
  const py::class_<DefaultStateFile> defaultStateFile(module, "_DefaultStateFile");
  module.attr("DEFAULT_STATE_FILE") = DefaultStateFile{};
  py::class_<PanelHandle>(module, "Panel", "The panel on this module's board",
                          py::custom_type_setup([](PyHeapTypeObject* heap_type) {
                            PyTypeObject* type = &heap_type->ht_type;
                            type->tp_flags |= Py_TPFLAGS_HAVE_GC;
                            type->tp_traverse = [](PyObject* self, visitproc visit, void* arg) {
                              return py::cast<const PanelHandle&>(py::handle(self)).traverse(visit, arg);
                            };
                            type->tp_clear = [](PyObject* self) {
                              py::cast<PanelHandle&>(py::handle(self)).clear_references();
                              return 0;
                            };
                          }))
      .def(py::init([serialised](int spi_device, int spi_channel, int reset_pin, int dc_pin, int busy_pin, int spi_hz,
                                 const py::object& border, const std::string& care, double min_interval,
                                 int full_after_partials, bool sleep_after_refresh, const py::object& state_file) {
             epd75::PanelConfig config;
             config.wiring = {spi_device, spi_channel, spi_hz, reset_pin, dc_pin, busy_pin};
             config.border = border_arg(border);
             config.care.interval_rule = rule_arg(care);
             if (!std::isfinite(min_interval) || min_interval < 0)
               throw py::value_error("min_interval must be a finite number of seconds, 0 or more, not " +
                                     py::repr(py::float_(min_interval)).cast<std::string>());
             config.care.min_interval_s = min_interval;
             if (full_after_partials < 0) throw py::value_error("full_after_partials must be 0 or more");
             config.care.full_after_partials = full_after_partials;
             config.care.sleep_after_refresh = sleep_after_refresh;
             if (state_file.is_none())
               config.care.state_file = std::filesystem::path();
             else if (!py::isinstance<DefaultStateFile>(state_file))
               config.care.state_file = state_file.cast<std::filesystem::path>();
             return std::make_unique<PanelHandle>(config, serialised);
           }),
           py::kw_only(), py::arg("spi_device") = EPD_SPI_DEVICE, py::arg("spi_channel") = EPD_SPI_CHANNEL,
           py::arg("reset_pin") = EPD_RST_PIN, py::arg("dc_pin") = EPD_DC_PIN, py::arg("busy_pin") = EPD_BUSY_PIN,
           py::arg("spi_hz") = EPD_SPI_SPEED_HZ, py::arg("border") = py::none(), py::arg("care") = "wait",
           py::arg("min_interval") = 180.0, py::arg("full_after_partials") = 5, py::arg("sleep_after_refresh") = true,
           py::arg("state_file") = DefaultStateFile{}, "Opens the GPIO chip, the panel's lines and the SPI link")
      .def("show", &PanelHandle::show, py::arg("frame"), py::arg("mode") = epd75::Mode::full)
      .def("show_window", &PanelHandle::show_window, py::arg("frame"), py::arg("window"))
      .def("clear", &PanelHandle::clear, py::arg("color") = epd75::Color::white)
      .def("sleep", &PanelHandle::sleep)
      .def("close", &PanelHandle::close)
      .def_property_readonly("closed", &PanelHandle::closed)
      .def_property_readonly("last_refresh", &PanelHandle::last_refresh)
      .def_property_readonly("partials_since_full", &PanelHandle::partials_since_full)
      .def("set_progress", &PanelHandle::set_progress, py::arg("progress"))
      .def("set_border", &PanelHandle::set_border, py::arg("border"));
  module.def(
      "sleep",
      [](double seconds) {
        py::gil_scoped_release unlocked;
        epd75::sleep(seconds);
      },
      py::arg("seconds"), "Sleeps on the board's clock");
  module.def("now", &epd75::now, "The board's clock, in seconds");
}

}  // namespace epd75::python
