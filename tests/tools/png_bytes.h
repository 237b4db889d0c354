// PNG files built byte by byte, for pictures no PNG writer makes: a header
// that declares a huge size, a palette index past the palette.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace png_bytes {

inline void put32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

inline std::string chunk(const std::string& type, const std::string& data) {
  std::string out;
  put32(out, static_cast<std::uint32_t>(data.size()));
  const std::string body = type + data;
  out += body;
  put32(out, static_cast<std::uint32_t>(
                 crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
  return out;
}

inline std::string ihdr(std::uint32_t width, std::uint32_t height, int depth, int colour_type) {
  std::string data;
  put32(data, width);
  put32(data, height);
  data += {static_cast<char>(depth), static_cast<char>(colour_type), 0, 0, 0};
  return chunk("IHDR", data);
}

inline const std::string kSignature("\x89PNG\r\n\x1a\n", 8);

// A header declaring width x height 8-bit RGB, and no pixel data.
inline std::string header_only(std::uint32_t width, std::uint32_t height) {
  return kSignature + ihdr(width, height, 8, 2) + chunk("IDAT", "") + chunk("IEND", "");
}

// A 2 x 1 palette picture of 3 colours whose second pixel has index 5.
inline std::string palette_index_past_palette() {
  const std::string palette("\xff\xff\xff\x00\x00\x00\xd0\x00\x00", 9);
  const std::string raw("\x00\x00\x05", 3);  // filter byte, then the two indices
  std::vector<Bytef> packed(compressBound(static_cast<uLong>(raw.size())));
  uLongf size = static_cast<uLongf>(packed.size());
  compress(packed.data(), &size, reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()));
  return kSignature + ihdr(2, 1, 8, 3) + chunk("PLTE", palette) +
         chunk("IDAT", std::string(reinterpret_cast<const char*>(packed.data()), size)) + chunk("IEND", "");
}

}  // namespace png_bytes
