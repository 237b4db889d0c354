// The panel's inks for a picture: each pixel's tone (colour_map.h) dithered
// to white, black and red, or to white and black only.
//
//   floyd_steinberg  error diffusion, left to right, top to bottom: 7/16 of a
//                    pixel's error to the right, 3/16 below left, 5/16 below,
//                    1/16 below right (and what rounding left); lightness and
//                    redness, as whole numbers 0 to 255, each carry their own.
//   atkinson         1/8 of the error to each of the two pixels on the right,
//                    the three below and the one two rows down; the other
//                    quarter is dropped, which keeps highlights and shadows clean.
//   ordered          an 8 x 8 Bayer threshold t per panel position against the
//                    tone's shares of the inks: white where t is at most its
//                    white share (its lightness less the red's), red where t
//                    is above 1 less its red share, black between.
//   none             the nearest ink.
#pragma once

#include <cstdint>

#include "epd75/frame.h"
#include "epd75/picture.h"

namespace epd75 {

// A rectangle of panel pixels inside the frame.
struct Area {
  int x = 0, y = 0, width = 0, height = 0;
};

// Pixels of alpha below this, pasted, leave the frame's pixel as it was.
inline constexpr std::uint8_t kPasteAlpha = 128;

struct DitherOptions {
  Dither dither = Dither::floyd_steinberg;
  Palette palette = Palette::black_white_red;
  Red red = Red::normal;
};

// Dithers `pixels` (area.width x area.height pixels, row by row, `stride`
// bytes each: 4 for RGBA, 3 for RGB) into `area` of the frame. Opaque, every
// pixel is taken as it is (its alpha unread). Laid over the frame (RGBA
// only), a pixel of alpha below kPasteAlpha leaves the frame's pixel (and
// passes no error on), and the others are blended over the frame's pixel's
// colour by their alpha.
enum class Laying { opaque, over_frame };
inline constexpr std::size_t kRgbaBytes = 4, kRgbBytes = 3;
void dither_onto(Frame& frame, const Area& area, const std::uint8_t* pixels, const DitherOptions& options,
                 Laying laying, std::size_t stride = kRgbaBytes);

}  // namespace epd75
