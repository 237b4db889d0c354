// Panel: each operation copies what it needs from Python, lets go of the GIL
// for the panel's work (the refresh wait is most of it) and raises epd75.Error
// with the library's message when the panel reports a failure.
#include "python/bindings/panel_binding.h"

#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <tuple>

#include "epd75/panel.h"
#include "python/bindings/common.h"

namespace epd75_python {

namespace {

using epd75::Frame;
using epd75::Status;
using epd75::Window;

std::mutex board_mutex;
thread_local bool in_operation = false;  // this thread runs a board operation (a progress callback may be running)

// The board lock, letting go of the GIL while another thread holds it.
std::unique_lock<std::mutex> lock_board() {
  std::unique_lock lock(board_mutex, std::try_to_lock);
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

Window window_arg(const py::handle& value) {
  try {
    const auto [x, y, width, height] = value.cast<std::tuple<int, int, int, int>>();
    return {x, y, width, height};
  } catch (const py::cast_error&) {
    throw py::type_error("window must be a tuple (x, y, width, height) of ints, not " +
                         py::repr(value).cast<std::string>());
  }
}

class PanelHandle {
 public:
  PanelHandle() : panel_(std::make_unique<epd75::Panel>()) {
    check(run([&] { return panel_->open(); }));
  }
  ~PanelHandle() {
    if (!panel_) return;
    // Collected inside a progress callback of this thread: waiting for the
    // board would wait for itself, so the lines stay claimed.
    if (in_operation) {
      static_cast<void>(panel_.release());
      return;
    }
    try {
      const auto board = lock_board();
      panel_.reset();
    } catch (...) {
      // The board lock could not be taken: the lines stay claimed, rather
      // than the panel closed under another thread's operation.
      static_cast<void>(panel_.release());
    }
  }
  PanelHandle(const PanelHandle&) = delete;
  PanelHandle& operator=(const PanelHandle&) = delete;

  void show(const Frame& frame, const py::object& mode) {
    const epd75::Mode m = enum_arg<epd75::Mode>(mode, "mode");
    check(run([&, copy = frame] { return panel_->show(copy, m); }));
  }

  std::tuple<int, int, int, int> show_window(const Frame& frame, const py::object& window) {
    const Window w = window_arg(window);
    Window refreshed;
    check(run([&, copy = frame] { return panel_->show_window(copy, w, &refreshed); }));
    return {refreshed.x, refreshed.y, refreshed.width, refreshed.height};
  }

  void clear(const py::object& color) {
    const epd75::Color c = enum_arg<epd75::Color>(color, "color");
    check(run([&] { return panel_->clear(c); }));
  }

  void sleep() {
    check(run([&] { return panel_->sleep(); }));
  }

  // Lets go of the lines and the link; every later operation raises.
  void close() {
    if (!panel_) return;
    const auto board = take_board();
    panel_.reset();
  }
  bool closed() const { return !panel_; }

  // Called with the fraction of each refresh wait gone (0 to 1); None: no calls.
  void set_progress(const py::object& progress) {
    if (!progress.is_none() && !PyCallable_Check(progress.ptr()))
      throw py::type_error("progress must be callable or None");
    ensure_open();
    const auto board = take_board();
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

 private:
  void ensure_open() const {
    if (!panel_) raise_error("the panel is closed");
  }

  // Runs one panel operation with the board to itself and without the GIL;
  // an exception raised by the progress callback comes out once it is done.
  template <typename Operation>
  Status run(Operation&& operation) {
    ensure_open();
    Status status;
    {
      const auto board = take_board();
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

  static void check(const Status& status) {
    if (!status) raise_error(status.message);
  }

  std::unique_ptr<epd75::Panel> panel_;
  py::object progress_ = py::none();
  std::optional<py::error_already_set> progress_error_;
};

}  // namespace

std::unique_lock<std::mutex> take_board() {
  if (in_operation) raise_error("the panel is busy: no board operation can start inside a progress callback");
  return lock_board();
}

void bind_panel(py::module_& module) {
  py::module_::import("epd75._frame");
  py::class_<PanelHandle>(module, "Panel", "The panel on this module's board")
      .def(py::init<>(), "Opens the GPIO chip, the panel's lines and the SPI link")
      .def("show", &PanelHandle::show, py::arg("frame"), py::arg("mode") = epd75::Mode::full)
      .def("show_window", &PanelHandle::show_window, py::arg("frame"), py::arg("window"))
      .def("clear", &PanelHandle::clear, py::arg("color") = epd75::Color::white)
      .def("sleep", &PanelHandle::sleep)
      .def("close", &PanelHandle::close)
      .def_property_readonly("closed", &PanelHandle::closed)
      .def("set_progress", &PanelHandle::set_progress, py::arg("progress"));
}

}  // namespace epd75_python
