#include "tools/epd-show/service_http.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cmath>

#include "epd/timings.h"

namespace epd75::show {
namespace {

// The last refreshes and errors kept for the report.
constexpr std::size_t kRefreshesKept = 20;
constexpr std::size_t kErrorsKept = 10;
// How long a picture's sender waits for the loop to take it; past it (the
// loop is refreshing, say), the answer comes from what the bridge knows.
constexpr auto kHandoverWait = std::chrono::milliseconds(500);
// A press of the button is answered by the loop itself, since only it knows
// whether there is a picture to go to: after the refresh under way (17 s)
// and a program's run, at most this long.
constexpr auto kPressWait = std::chrono::seconds(30);

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

template <typename T>
void keep_last(std::deque<T>& list, T item, std::size_t most) {
  list.push_back(std::move(item));
  while (list.size() > most) list.pop_front();
}

std::string seconds_text(double seconds) { return std::to_string(static_cast<long long>(std::ceil(seconds))) + " s"; }

}  // namespace

struct ServiceBackend::Handover {
  epd75::Frame frame;
  epd75::Mode mode;
  std::string from;
  std::optional<Service::Press> press;
  bool done = false;
  ShowAnswer answer;
};

ServiceBackend::ServiceBackend(ServiceConfig& config, Log& log)
    : config_(config), wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  config.on_event = [this](const ServiceEvent& event) { on_event(event); };
  log = [this, inner = log](Priority p, const std::string& text) {
    if (p <= Priority::warning) {
      const std::lock_guard lock(mutex_);
      keep_last(errors_, {unix_now(), text}, kErrorsKept);
    }
    if (inner) inner(p, text);
  };
  log_ = log;
}

ServiceBackend::~ServiceBackend() {
  if (wake_ >= 0) ::close(wake_);
}

void ServiceBackend::detach() {
  if (service_ != nullptr && watch_ >= 0) service_->loop().unwatch(watch_);
  watch_ = -1;
  const std::lock_guard lock(mutex_);
  service_ = nullptr;
}

void ServiceBackend::attach(Service& service) {
  service_ = &service;
  attached_at_ = epd75::now();
  watch_ = service.loop().watch(wake_, POLLIN, [this](short revents) {
    if (revents != 0) take_handovers();
  });
  const std::lock_guard lock(mutex_);
  note_core();
}

void ServiceBackend::note_core() {
  if (service_ != nullptr) core_ = service_->status();
}

void ServiceBackend::on_event(const ServiceEvent& event) {
  std::unique_lock lock(mutex_);
  if (event.kind == ServiceEvent::Kind::refresh_started) {
    refreshing_ = event.what;
    refresh_ends_ = epd75::now() + epd75::driver::expected_busy_seconds(event.mode == epd75::Mode::full
                                                                            ? epd75::driver::BusyFor::full_refresh
                                                                            : epd75::driver::BusyFor::fast_refresh);
  }
  if (event.kind == ServiceEvent::Kind::refresh_ended) {
    refreshing_.clear();
    ++refresh_count_;
    keep_last(refreshes_,
              {epd75::now(), unix_now(), event.mode == epd75::Mode::full ? "full" : "fast", event.what, event.error},
              kRefreshesKept);
    if (event.error.empty() && event.frame != nullptr) screen_ = epd75::as_shown(*event.frame, event.mode);
  }
  note_core();
  lock.unlock();
  if (listener_) listener_();
}

void ServiceBackend::take_handovers() {
  std::uint64_t count = 0;
  while (::read(wake_, &count, sizeof count) > 0) {
  }
  for (;;) {
    std::shared_ptr<Handover> h;
    {
      const std::lock_guard lock(mutex_);
      if (handovers_.empty()) return;
      h = handovers_.front();
      handovers_.pop_front();
    }
    if (service_ == nullptr) return;
    const Answer queued =
        h->press ? service_->press(*h->press, h->from) : service_->submit(std::move(h->frame), {h->mode, h->from});
    if (log_) log_(Priority::info, "picture from " + h->from + " " + (queued.ok ? "" : "not shown: ") + queued.text);
    {
      const std::lock_guard lock(mutex_);
      h->answer = queued.ok ? answer_now() : ShowAnswer{ShowAnswer::Outcome::nothing, queued.text, 0, ""};
      h->answer.text = queued.text;
      h->done = true;
    }
    answered_.notify_all();
  }
}

ShowAnswer ServiceBackend::answer_now() const {
  ShowAnswer a;
  const double now = epd75::now();
  const double interval = config_.panel.care.min_interval_s;
  // A picture waits for the interval from the last refresh's end: while one
  // is under way, from its expected end.
  const bool refreshing = !refreshing_.empty();
  const double last = refreshing ? std::max(refresh_ends_, now) : core_.last_refresh.value_or(-interval - 1);
  a.due_in_s = std::max(0.0, last + interval - now);
  const std::string needs = "the panel needs " + seconds_text(interval) + " between updates";
  if (refreshing)
    a.why = interval > 0 ? "the panel is refreshing, and " + needs : "the panel is refreshing";
  else if (a.due_in_s > 0)
    a.why = needs;
  a.text =
      a.due_in_s > 0 ? "queued: shown in about " + seconds_text(a.due_in_s) + " (" + a.why + ")" : "queued: shown now";
  if (!core_.panel_error.empty()) {
    a.outcome = ShowAnswer::Outcome::panel_failed;
    a.text += "; the panel failed at its last refresh: " + core_.panel_error;
  }
  return a;
}

ShowAnswer ServiceBackend::hand_over(epd75::Frame frame, epd75::Mode mode, const std::string& from,
                                     std::optional<Service::Press> press) {
  auto h = std::make_shared<Handover>(Handover{std::move(frame), mode, from, press, false, {}});
  std::unique_lock lock(mutex_);
  handovers_.push_back(h);
  const std::uint64_t one = 1;
  if (::write(wake_, &one, sizeof one) < 0) {
    // The counter is full: the loop has that many to take already.
  }
  // While a refresh holds the loop, it takes the picture once it has ended.
  if (press)
    answered_.wait_for(lock, kPressWait, [&] { return h->done; });
  else if (refreshing_.empty())
    answered_.wait_for(lock, kHandoverWait, [&] { return h->done; });
  if (h->done) return h->answer;
  return answer_now();
}

ShowAnswer ServiceBackend::show(std::span<const std::uint8_t> picture, const epd75::ImportOptions& options,
                                epd75::Mode mode, const std::string& from) {
  auto frame = import(picture, options);
  if (const std::string* error = std::get_if<std::string>(&frame)) {
    if (log_) log_(Priority::warning, "http: picture from " + from + " not shown: " + *error);
    return {ShowAnswer::Outcome::bad_picture, *error, 0, ""};
  }
  return hand_over(std::get<epd75::Frame>(std::move(frame)), mode, from);
}

ShowAnswer ServiceBackend::clear(const std::string& from) {
  return hand_over(epd75::Frame(epd75::Color::white), epd75::Mode::full, from + " (white)");
}

ShowAnswer ServiceBackend::press(bool next, const std::string& from) {
  return hand_over(epd75::Frame(), config_.mode,
                   std::string("the button (") + (next ? "next" : "previous") + ") of " + from,
                   next ? Service::Press::next : Service::Press::previous);
}

std::variant<epd75::Frame, std::string> ServiceBackend::import(std::span<const std::uint8_t> picture,
                                                               const epd75::ImportOptions& options) {
  // The import every picture of the service goes through: bounded in memory
  // whatever the picture's size.
  try {
    return epd75::import_bytes(picture, "the picture", options);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

PanelReport ServiceBackend::status() {
  const std::lock_guard lock(mutex_);
  PanelReport r;
  r.now = epd75::now();
  if (core_.shown_from) r.shown = "the picture from " + *core_.shown_from;
  r.refreshing = refreshing_;
  r.refreshes.assign(refreshes_.begin(), refreshes_.end());
  r.refresh_count = refresh_count_;
  const double interval = config_.panel.care.min_interval_s;
  const std::optional<std::string> waiting =
      !handovers_.empty() ? std::optional(handovers_.back()->from) : core_.waiting_from;
  if (waiting) {
    const ShowAnswer a = answer_now();
    r.waiting = PanelReport::Waiting{*waiting, a.due_in_s, a.why};
  }
  if (core_.last_refresh) r.last_refresh_ago_s = r.now - *core_.last_refresh;
  r.min_interval_s = interval;
  r.refresh_every_s = config_.refresh_every_s;
  if (!waiting && r.refreshing.empty() && !core_.next_refresh_why.empty())
    r.planned = PanelReport::Planned{core_.next_refresh_why, std::max(0.0, core_.next_refresh - r.now)};
  // The daily refresh: where it is what the service has next, its time; else
  // a period after the last refresh (or the start).
  if (!core_.waiting_from && core_.next_refresh_why.starts_with("the daily refresh"))
    r.next_daily_in_s = core_.next_refresh - r.now;
  else
    r.next_daily_in_s = core_.last_refresh.value_or(attached_at_) + config_.refresh_every_s - r.now;
  r.partials_since_full = core_.partials_since_full;
  r.panel_failed = !core_.panel_error.empty();
  r.errors.assign(errors_.begin(), errors_.end());
  // As the loop last planned them; one whose time has come is done or on its way.
  for (const PlannedRefresh& p : core_.schedule) {
    if (p.mono <= r.now) continue;
    r.schedule.push_back({static_cast<std::int64_t>(std::floor(p.wall)), p.mono - r.now, p.source, p.rule});
  }
  return r;
}

epd75::Frame ServiceBackend::screen() {
  const std::lock_guard lock(mutex_);
  return screen_;
}

epd75::ImportOptions ServiceBackend::import_options() { return config_.import; }
epd75::Mode ServiceBackend::mode() { return config_.mode; }

std::filesystem::path token_folder(const std::optional<std::filesystem::path>& state_file,
                                   const epd75::driver::Wiring& wiring) {
  if (state_file && !state_file->empty()) return state_file->parent_path();
  return epd75::default_state_file(wiring, false).parent_path();
}

}  // namespace epd75::show
