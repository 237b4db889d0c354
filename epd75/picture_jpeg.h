// JPEG decoding for the picture import, over libjpeg (libjpeg-turbo).
#pragma once

#include <cstdint>
#include <span>

#include "epd75/picture_rows.h"

namespace epd75 {

// True when the bytes start as a JPEG file does.
bool looks_like_jpeg(std::span<const std::uint8_t> start);

// Decodes a baseline or progressive JPEG (grey, colour, CMYK) into the
// target's rows at the least of libjpeg's reduced sizes (1/8, 2/8, ... 8/8)
// that is at least the scale the target asks for, with the Exif orientation
// of its first Exif block. Throws Error naming the input for a corrupt or
// cut file, a progressive one of more than kMaxJpegScans scans or of
// coefficients over kMaxProgressiveBytes.
void decode_jpeg(PictureInput& input, RowTarget& target);

}  // namespace epd75
