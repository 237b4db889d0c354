// Files written whole or not at all, through a temporary file beside the
// target that is renamed over it.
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

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace epd_png {

// Throws epd_png::Error (see pngio.h) naming the file and the cause.
void write_file_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
void write_file_atomic(const std::filesystem::path& path, const std::string& text);

// Removes what an earlier write killed beyond any handling (SIGKILL, a power
// cut) left in `folder`: files named `<name>.tmp-XXXXXX`, six letters or
// digits. Not recursive; a missing folder holds none. Returns how many went.
std::size_t remove_stale_temporaries(const std::filesystem::path& folder);

// True for a name write_file_atomic gives its temporaries.
bool is_temporary_name(const std::string& file_name);

}  // namespace epd_png
