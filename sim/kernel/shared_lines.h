// The lines the processes of one emulated Pi hold, shared between them as a
// Pi's kernel shares its GPIO lines between its programs: `gpioinfo` in one
// process names the user of a line another process requested, and a request
// of that line fails with EBUSY.
//
// They are kept in a file of the folder EPD_SIM_KERNEL_DIR names
// (scripts/pi-kernel-sim sets one for its user), one file for each scenario,
// since each scenario is another Pi. The file is locked (flock) while it is
// read or changed; each entry is one line of one process, with its pid and
// start time. Entries of a process that is gone (or a zombie) count for
// nothing and are dropped at the next change, so a program that was killed
// leaves no line held. Without the setting each process is a Pi of its own.
//
// Called with the emulator's calls going to the C library (interpose.cpp's
// Inside).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace epd75::kernel {

inline constexpr const char* kSharedFolderVariable = "EPD_SIM_KERNEL_DIR";

// A line another live process of this Pi holds, as its line info shows it.
struct OtherHolder {
  std::uint64_t flags;  // GPIO_V2_LINE_FLAG_*, as the holder's own line info gives them
  std::string consumer;
};

// The shared file of this Pi, locked for as long as the object lives:
// shared for reading, exclusive for a change, which is written back at the
// end. Without a shared folder (or when the file cannot be had) it holds
// nothing and takes every change without keeping it.
class SharedLines {
 public:
  enum class Access { read, change };
  explicit SharedLines(Access access);
  ~SharedLines();
  SharedLines(const SharedLines&) = delete;
  SharedLines& operator=(const SharedLines&) = delete;

  // Who else holds line `offset` of chip `chip`: another live process.
  std::optional<OtherHolder> other_holder(int chip, std::uint32_t offset) const;
  // The line is this process's, with the info another process shows for it.
  void hold(int chip, std::uint32_t offset, std::uint64_t flags, const std::string& consumer);
  // This process's entry for the line goes (a forked child's copy of its
  // parent's requests never takes the parent's).
  void release(int chip, std::uint32_t offset);

  struct Entry;  // one line of one process, as the file keeps it

 private:
  int fd_ = -1;
  bool change_;
  bool changed_ = false;
  int pid_;
  std::vector<Entry> entries_;
};

// Whether the shared folder, when one is set, can be used: empty when it
// can, else what is wrong (the first device open ends the program with it,
// as with a malformed setting).
std::string shared_lines_problem();

}  // namespace epd75::kernel
