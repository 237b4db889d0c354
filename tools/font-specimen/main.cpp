// font-specimen: draws every character of the five fonts, and a line of
// sample text in each, through the paint library, and writes the canvas as
// a PNG scaled up so that single pixels can be seen.
//
//   font-specimen [output.png] [scale]     (defaults: docs/fonts.png, 3)
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "gui/epd_gui.h"
#include "pngio/pngio.h"

namespace {

// A row holds 32 glyphs between two margins of 8, and (580 - 16) / 32 leaves 17 whole pixels for
// each. The 33-character sample also fits at that width: 8 + 33 * 17 = 569. A wider font or a
// longer sample needs a larger value here.
constexpr std::uint16_t kWidth = 580;
constexpr std::uint16_t kMargin = 8;
constexpr std::uint16_t kCharsPerLine = 32;
constexpr std::uint16_t kInk = 255;

struct Entry {
  const char* name;
  const FontInfo* font;
};

const std::array<Entry, 5> kFonts = {{
    {"Font8", &Font8},
    {"Font12", &Font12},
    {"Font16", &Font16},
    {"Font20", &Font20},
    {"Font24", &Font24},
}};

constexpr const char* kSample = "Kaldorien 12:34:56 {jumpy, quiet}";

// Must add up to exactly what render() advances y by for one font, since the canvas is sized from
// it. The 95 printable characters round up to (95 + 31) / 32 = 3 rows, and the + 1 is the sample
// line.
std::uint16_t block_height(const FontInfo& font) {
  const std::uint16_t charLines = (95 + kCharsPerLine - 1) / kCharsPerLine;
  return static_cast<std::uint16_t>(Font12.height + 2 + (charLines + 1) * font.height + 2 + kMargin);
}

// Measures all blocks first, because the buffer must have its final size before drawing starts.
// The caller gets the height through the parameter and the pixels as the result.
std::vector<std::uint8_t> render(std::uint16_t& height) {
  height = kMargin;
  for (const Entry& e : kFonts) height = static_cast<std::uint16_t>(height + block_height(*e.font));

  // One bit per pixel, with rows padded to whole bytes: (580 + 7) / 8 = 73. main() reads the
  // canvas with the same row size.
  std::vector<std::uint8_t> canvas(static_cast<std::size_t>((kWidth + 7) / 8) * height);
  // The drawing calls below name no canvas, so this has to come before them.
  Image_Init(canvas.data(), kWidth, height, 0, 0);
  Gui_Clear(0);

  std::uint16_t y = kMargin;
  for (const Entry& e : kFonts) {
    const FontInfo& font = *e.font;
    const std::string label =
        std::string(e.name) + "  " + std::to_string(font.width) + " x " + std::to_string(font.height);
    Gui_Draw_Str(kMargin, y, label.c_str(), &Font12, 0, kInk);
    Gui_Draw_Line(kMargin + 1, y + Font12.height + 1, kWidth - kMargin, y + Font12.height + 1, kInk, 1, 1);
    y = static_cast<std::uint16_t>(y + Font12.height + 2);

    // 'A' (0x41) has index 33, so it lands in column 1 of the second row.
    for (std::uint32_t code = 0x20; code <= 0x7E; ++code) {
      const std::uint32_t index = code - 0x20;
      const auto x = static_cast<std::uint16_t>(kMargin + (index % kCharsPerLine) * font.width);
      const auto row = static_cast<std::uint16_t>(y + (index / kCharsPerLine) * font.height);
      Gui_Draw_Char(x, row, static_cast<std::uint8_t>(code), &font, 0, kInk);
    }
    y = static_cast<std::uint16_t>(y + ((95 + kCharsPerLine - 1) / kCharsPerLine) * font.height + 2);
    Gui_Draw_Str(kMargin, y, kSample, &font, 0, kInk);
    y = static_cast<std::uint16_t>(y + font.height + kMargin);
  }
  return canvas;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string out = argc > 1 ? argv[1] : "docs/fonts.png";
  int scale = 3;
  if (argc > 2) {
    const std::string_view arg = argv[2];
    // Text that is no number leaves scale at 3, so the error code has to be tested as well as the
    // range.
    if (std::from_chars(arg.data(), arg.data() + arg.size(), scale).ec != std::errc{} || scale < 1 || scale > 8) {
      std::fprintf(stderr, "font-specimen: scale must be 1 to 8\n");
      return 2;
    }
  }
  std::uint16_t height = 0;
  const std::vector<std::uint8_t> canvas = render(height);

  // Palette index 0 paper, 1 ink; each canvas pixel becomes scale x scale.
  const int outWidth = kWidth * scale;
  const int outHeight = height * scale;
  std::vector<std::uint8_t> indices(static_cast<std::size_t>(outWidth) * outHeight);
  const std::size_t rowBytes = (kWidth + 7) / 8;
  for (int y = 0; y < outHeight; ++y) {
    const int cy = y / scale;
    for (int x = 0; x < outWidth; ++x) {
      const int cx = x / scale;
      // The leftmost pixel is the highest bit. At scale 3, output x = 30 gives cx = 10, which is
      // byte 1, mask 0x20.
      const bool ink = (canvas[cy * rowBytes + cx / 8] & (0x80 >> (cx % 8))) != 0;
      indices[static_cast<std::size_t>(y) * outWidth + x] = ink ? 1 : 0;
    }
  }
  const std::array<epd75::png::Rgb, 2> palette = {{{255, 255, 255}, {0, 0, 0}}};
  try {
    // Encoding and writing share the try block, so an exception from either ends with status 1; a
    // bad scale gives 2.
    epd75::png::write_file_atomic(out, epd75::png::encode_indexed(outWidth, outHeight, indices, palette));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "font-specimen: %s\n", e.what());
    return 1;
  }
  std::printf("wrote %s (%d x %d)\n", out.c_str(), outWidth, outHeight);
  return 0;
}
