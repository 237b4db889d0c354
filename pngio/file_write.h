// Files written whole or not at all, through a temporary file beside the
// target that is renamed over it: the one file writer of the system.
//
// - A symlink is followed: the file it names is replaced, the link kept.
// - A target that is not a regular file (a device such as /dev/null, a FIFO)
//   is written through, opened for writing as it is; a folder is refused.
// - A regular file with more than one hard link is rewritten in place, so
//   every name keeps seeing the same file (that write is not atomic).
// - A replaced file keeps its permission bits (and, where allowed, its owner);
//   a new one gets 0666 less the umask, as any other new file.
// - The temporary is `<target>.tmp-XXXXXX`, created exclusively (mkstemp) in
//   the target's folder and removed on every failure. SIGINT and SIGTERM are
//   held back while a write is in flight, so a signal never leaves one behind.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace epd75::png {

// Throws epd75::png::Error (see pngio.h) naming the file and the cause.
void write_file_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
void write_file_atomic(const std::filesystem::path& path, const std::string& text);

// The replace itself, for a caller that holds the folder open: `bytes` as
// the file `name` in the folder `dir` (a descriptor, so that a folder
// swapped for a link meanwhile is not followed), written whole to a new
// temporary `<name>.tmp-XXXXXX` beside it (created exclusively, never
// through a link) and renamed over the name. Whatever the name holds (a
// symlink, a hard link to another file, a FIFO) is replaced, never followed
// or written through. With `keep` (the replaced file's stat), the new file
// takes its permission bits and, where allowed, its owner; without, 0666
// less the umask. SIGINT and SIGTERM are held back meanwhile.
struct Replaced {
  int error = 0;              // 0, or the errno of what failed (the temporary removed)
  bool no_temporary = false;  // the temporary could not be made
};
Replaced replace_at(int dir, const std::string& name, std::span<const std::uint8_t> bytes,
                    const struct stat* keep = nullptr);

// All of `bytes` to the file, pipe or socket `fd`, on after EINTR and short
// writes; false with errno set where it failed. send_all is for sockets: a
// peer that has gone is EPIPE, not SIGPIPE.
bool write_all(int fd, std::span<const std::uint8_t> bytes);
bool send_all(int fd, std::span<const std::uint8_t> bytes);

// Removes what an earlier write killed beyond any handling (SIGKILL, a power
// cut) left in `folder`: files named `<name>.tmp-XXXXXX`, six letters or
// digits. Not recursive; a missing folder holds none. Returns how many went.
std::size_t remove_stale_temporaries(const std::filesystem::path& folder);

// True for a name write_file_atomic gives its temporaries.
bool is_temporary_name(const std::string& file_name);

}  // namespace epd75::png
