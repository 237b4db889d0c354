// JPEG decoding for the picture import, over libjpeg (libjpeg-turbo).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "epd75/picture.h"

namespace epd75 {

// True when the bytes start as a JPEG file does.
bool looks_like_jpeg(std::span<const std::uint8_t> start);

// Decodes a baseline or progressive JPEG (grey, colour, CMYK) to RGBA,
// upright as its Exif orientation says. `check` sees the upright size from
// the header before any pixel is decoded and throws to refuse it. Throws Error naming `name` for a corrupt file.
Picture decode_jpeg(std::span<const std::uint8_t> bytes, const std::string& name,
                    const std::function<void(int width, int height)>& check);

}  // namespace epd75
