// epd-show's command line under random arguments: the fuzzer's bytes split
// at each NUL byte into arguments. The parse must give options or one line
// of error, never both or neither, and the options it gives must hold
// together: one action, a window inside the panel and only with a full
// refresh of a picture, a preview only of a picture.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_input.h"
#include "tools/args.h"
#include "tools/epd-show/options.h"

namespace epd75::fuzz {
namespace {

constexpr std::size_t kMaxArgs = 64;

std::vector<std::string> arguments(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args(1);
  for (std::size_t i = 0; i < size && args.size() <= kMaxArgs; ++i) {
    if (data[i] == 0)
      args.emplace_back();
    else
      args.back() += static_cast<char>(data[i]);
  }
  return args;
}

const char* check_error(const std::string& error) {
  if (error.empty()) return "neither options nor an error";
  if (std::any_of(error.begin(), error.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
    return "an error line with a control byte in it";
  return nullptr;
}

const char* check_options(const epd75::show::Options& o, const std::vector<std::string>& raw) {
  using epd75::show::Action;
  const std::vector<std::string> args = epd75::tools::split_equals(raw);
  const auto given = [&](const std::string& arg) { return std::find(args.begin(), args.end(), arg) != args.end(); };
  if (o.action == Action::help) return given("--help") || given("-h") ? nullptr : "help without --help";
  if ((o.action == Action::show || o.action == Action::to_service) && !given(o.picture))
    return "a picture that is none of the arguments";
  if (o.action != Action::show && o.action != Action::to_service && !o.picture.empty())
    return "a picture beside another action";
  if (!o.preview.empty() && o.action != Action::show) return "a preview without a picture";
  if (o.window) {
    if (!epd75::window_fits(*o.window)) return "a window outside the panel";
    if (o.action != Action::show || o.mode != epd75::Mode::full || !o.preview.empty())
      return "a window without a picture, with the fast mode or with a preview";
  }
  if (!epd75::driver::wiring_problem(o.panel.wiring).empty()) return "a wiring that cannot work";
  return nullptr;
}

}  // namespace

const char* show(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> args = size == 0 ? std::vector<std::string>{} : arguments(data, size);
  const epd75::show::ParseResult parsed = epd75::show::parse_options(args);
  if (parsed.options && !parsed.error.empty()) return "both options and an error";
  return parsed.options ? check_options(*parsed.options, args) : check_error(parsed.error);
}

}  // namespace epd75::fuzz
