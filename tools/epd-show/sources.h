// Where a playlist's pictures come from: a folder of pictures, or a program
// that prints one.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

namespace epd75::show {

// A folder of pictures (PNG, JPEG, WebP by their names' endings; names
// starting with '.' are being written and left alone), shown by name or
// shuffled, each once before any comes again. The folder is read again when
// its modification time changes, so that new and removed files are noticed
// at the next pick without reading ten thousand names each time.
class FolderSource {
 public:
  FolderSource(std::filesystem::path folder, bool shuffle, std::uint64_t seed);

  // The next picture's path; nullopt where the folder has none (or cannot
  // be read: `problem` says why).
  std::optional<std::filesystem::path> next();
  const std::string& problem() const { return problem_; }
  std::size_t size() const { return names_.size(); }

 private:
  void look();

  std::filesystem::path folder_;
  bool shuffle_;
  std::mt19937_64 random_;
  std::string problem_;
  bool read_ = false;
  struct timespec mtime_ {};
  ino_t inode_ = 0;
  std::vector<std::string> names_;  // sorted
  // By name: the last one shown. Shuffled: those shown in this round, and those still to come.
  std::string last_;
  std::unordered_set<std::string> shown_;
  std::vector<std::string> to_come_;
};

// What a program printed and said.
struct ProgramRun {
  std::vector<std::uint8_t> output;  // its standard output
  std::vector<std::string> errors;   // its standard error, line by line
  std::string problem;               // empty: it ended with status 0 in time
};

// Runs `argv` (argv[0] a path; no shell) in `folder` with standard input
// from /dev/null, for at most `timeout_s` seconds of real time: past that,
// it and the processes it started are killed. Output beyond `output_max`
// bytes is a problem too.
ProgramRun run_program(const std::vector<std::string>& argv, const std::filesystem::path& folder, double timeout_s,
                       std::size_t output_max);

// A web page as headless Chromium renders it, `width` x `height`, with a
// fresh profile in a temporary folder (gone afterwards) and at most
// `timeout_s` seconds: the screenshot's PNG bytes in `output`, or the
// problem. Chromium's sandbox is turned off only where the service runs as
// root, which the browser refuses otherwise.
ProgramRun render_page(const std::string& url, const std::filesystem::path& browser, int width, int height,
                       double timeout_s);
// chromium, chromium-browser or google-chrome on PATH; empty: none of them.
std::filesystem::path find_browser();

}  // namespace epd75::show
