// WebP decoding for the picture import, over libwebp.
#pragma once

#include <cstdint>
#include <span>

#include "epd75/picture_rows.h"

namespace epd75 {

// True when the bytes start as a WebP file does ("RIFF", a size, "WEBP").
bool looks_like_webp(std::span<const std::uint8_t> start);

// Decodes a lossy or lossless WebP, with or without alpha, into the target's
// rows at the scale it asks for (libwebp's own rescaling). Throws Error
// naming the input for an animation, a corrupt file, or more than
// kMaxPicturePixels pixels.
void decode_webp(PictureInput& input, RowTarget& target);

}  // namespace epd75
