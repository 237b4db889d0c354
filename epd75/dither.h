// The panel's inks for a whole picture: each pixel's tone (colour_map.h)
// dithered to white, black and red, or to white and black only.
//
//   floyd_steinberg  error diffusion, left to right, top to bottom: 7/16 of a
//                    pixel's error to the right, 3/16 below left, 5/16 below,
//                    1/16 below right; lightness and redness each carry their own.
//   atkinson         1/8 of the error to each of the two pixels on the right,
//                    the three below and the one two rows down; the other
//                    quarter is dropped, which keeps highlights and shadows clean.
//   ordered          an 8 x 8 Bayer threshold t per position: red where the
//                    redness exceeds t, else black where the lightness is below t.
//   none             the nearest ink.
#pragma once

#include "epd75/frame.h"
#include "epd75/picture.h"
#include "epd75/resample.h"

namespace epd75 {

// `picture` is kWidth x kHeight.
Frame dither_to_frame(const RgbImage& picture, Dither dither, Palette palette);

}  // namespace epd75
