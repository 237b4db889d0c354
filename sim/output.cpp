#include "output.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "pngio.h"
#include "text.h"

namespace epd_sim {
namespace {

namespace fs = std::filesystem;

// "NNN-<kind>.png": a frame picture as frame_name() names them.
bool is_frame_name(std::string_view name) {
  const auto dash = name.find('-');
  if (dash == std::string_view::npos || dash < 3) return false;
  for (std::size_t i = 0; i < dash; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  const std::string_view rest = name.substr(dash + 1);
  return rest == "full.png" || rest == "fast.png" || rest == "partial.png";
}

void prepare_folder(const std::string& dir) {
  const fs::path frames = fs::path(dir) / "frames";
  std::error_code ec;
  fs::create_directories(frames, ec);
  if (ec) throw std::runtime_error("cannot create \"" + frames.string() + "\": " + ec.message());

  // Frame pictures of an earlier run would mix with this run's.
  for (const fs::directory_entry& entry : fs::directory_iterator(frames, ec)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && is_frame_name(name)) fs::remove(entry.path(), ec);
  }

  const fs::path probe = fs::path(dir) / ".epd-sim-probe";
  {
    std::ofstream out(probe);
    if (!(out << "probe\n") || !(out.flush())) throw std::runtime_error("cannot write in \"" + dir + "\"");
  }
  fs::remove(probe, ec);
}

}  // namespace

Outputs::Outputs(std::string dir) : dir_(std::move(dir)) {
  if (enabled()) prepare_folder(dir_);
}

std::string Outputs::frame_name(int index, const std::string& kind) const {
  if (!enabled()) return {};
  return format("frames/%03d-%s.png", index, kind.c_str());
}

void Outputs::frame(const Refresh& refresh, std::span<const Colour> screen) {
  if (!enabled()) return;
  std::vector<std::uint8_t> png = encode_screen(screen);
  write_file(refresh.frame, png);
  write_file("screen.png", png);
  frame_pngs_.push_back(std::move(png));
}

void Outputs::write_screen(std::span<const Colour> screen) {
  if (enabled()) write_file("screen.png", encode_screen(screen));
}

void Outputs::write_trace(const std::string& text) {
  if (enabled()) write_file("trace.txt", text);
}

void Outputs::write_file(const std::string& name, std::span<const std::uint8_t> bytes) {
  try {
    epd_png::write_file_atomic(fs::path(dir_) / name, bytes);
  } catch (const std::exception& e) {
    if (write_error_.empty()) {
      write_error_ = e.what();
      std::fprintf(stderr, "epd-sim: %s\n", one_line(write_error_).c_str());
    }
  }
}

void Outputs::write_file(const std::string& name, const std::string& text) {
  write_file(name, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::vector<std::string> Outputs::notes(const RunView& run) const {
  std::vector<std::string> notes;
  if (!run.panel_connected)
    notes.push_back("no panel on the link: " + grouped(run.link_bytes) + " bytes sent, nothing answered");
  else if (run.link_bytes > 0 && !run.panel_asleep)
    notes.push_back("panel left awake");
  if (run.link_bytes == 0 && run.refused_bytes > 0)
    notes.push_back("SPI link not open: " + grouped(run.refused_bytes) + " bytes refused, nothing reached the panel");
  if (run.settings.faults.any()) notes.push_back("faults: " + run.settings.faults.names());
  if (!write_error_.empty()) notes.push_back("outputs incomplete: " + one_line(write_error_));
  return notes;
}

std::string Outputs::summary(const RunView& run) const {
  std::string s = "epd-sim: " + counted(run.refreshes.size(), "refresh", "refreshes") + ", " +
                  counted(run.violations.size(), "violation", "violations") + ", ";
  if (!run.warnings.empty()) s += counted(run.warnings.size(), "warning", "warnings") + ", ";
  s += fixed(run.board_time, 3) + " s on the board clock";
  if (enabled()) s += "; report: " + (fs::path(dir_) / "report.html").string();
  for (const std::string& note : notes(run)) s += "; " + note;
  return s;
}

void Outputs::write_report(const RunView& run) {
  if (!enabled()) return;
  const Settings& settings = run.settings;
  ReportInput in;
  in.title = summary(run);
  in.refresh_count = static_cast<int>(run.refreshes.size());
  in.violation_count = static_cast<int>(run.violations.size());
  in.board_time = run.board_time;
  in.facts = {
      {"Faults", settings.faults.names()},
      {"Clock", settings.realtime ? "real time"
                                  : "virtual (a line read takes " + std::to_string(run.poll_cost_ns / 1000) + " µs)"},
      {"Idle exit", settings.idle_exit > 0 ? format("%g", settings.idle_exit) + " s of only sleeping" : "off"},
      {"Output folder", settings.out_dir},
      {"Bytes on the panel link", grouped(run.link_bytes)},
      {"Panel now", !run.panel_connected ? "not connected"
                    : run.panel_asleep   ? "in deep sleep"
                    : run.panel_powered  ? "awake, powered"
                                         : "awake, power off"},
  };
  in.notes = notes(run);
  in.refreshes = run.refreshes;
  in.frames = frame_pngs_;
  in.violations = run.violations;
  write_file("report.html", render_report(in));
}

}  // namespace epd_sim
