// Whole files read into memory, with a cap on their size, so that a device
// such as /dev/zero or a folder given as input fails at once with its name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

namespace epd_png {

// Larger files are refused without being read to the end.
inline constexpr std::size_t kMaxFileBytes = std::size_t{256} << 20;

// Called with the file's first bytes (up to 16, fewer only for a shorter
// file) before the rest is read; throws to refuse the file.
using StartCheck = std::function<void(std::span<const std::uint8_t> start)>;

// Throws epd_png::Error naming the file: cannot open, a folder, a read error,
// more than max_bytes.
std::vector<std::uint8_t> read_file(const std::filesystem::path& path, const StartCheck& check_start = {},
                                    std::size_t max_bytes = kMaxFileBytes);

}  // namespace epd_png
