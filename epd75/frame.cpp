/*
 * Keeps a picture as two one-bit planes, black and red, and turns it to and from PNG and draws on
 * it. Pixel access works directly on the planes in unrotated panel coordinates. The drawing calls
 * take rotated and mirrored coordinates, check them, then hand a lambda to paint(), which runs it
 * on a canvas over each plane with that plane's ink. PNG input is matched pixel by pixel against a
 * three-colour palette whose order is that of the Color values, and PNG output uses the same
 * palette, so the two must stay in step.
 */
#include "epd75/frame.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "epd75/frame_paint.h"
#include "gui/canvas.h"
#include "pngio/pngio.h"

namespace epd75 {
namespace {

// Palette index = Color value.
constexpr std::array<epd75::png::Rgb, 3> kScreenColors = {EPD_RGB_WHITE, EPD_RGB_BLACK, EPD_RGB_RED};

bool inside(int x, int y) { return x >= 0 && x < kWidth && y >= 0 && y < kHeight; }

// Needs a pixel that is inside the frame, since nothing is checked here. Pixel (10, 2) lies in
// byte 2 * 100 + 10 / 8 = 201, and bit_of(10) gives its bit there, 0x80 >> 2 = 0x20.
std::size_t byte_of(int x, int y) {
  return static_cast<std::size_t>(y) * EPD_ROW_BYTES + static_cast<std::size_t>(x) / EPD_BANK_PIXELS;
}

std::uint8_t bit_of(int x) { return static_cast<std::uint8_t>(0x80u >> (static_cast<unsigned>(x) % 8)); }

constexpr int kMaxCoordinate = 32767;

// A coordinate or size for the paint library, checked.
std::uint16_t paint_value(int value, const char* what) {
  // Tested while still an int: after narrowing to 16 bits, -1 would pass as 65535.
  if (value < 0 || value > kMaxCoordinate) {
    throw Error(std::string("frame drawing: ") + what + " " + std::to_string(value) + " is outside 0.." +
                std::to_string(kMaxCoordinate));
  }
  return static_cast<std::uint16_t>(value);
}

// Shapes land one pixel left of and above their paint coordinates: one more
// puts them on the pixel meant.
std::uint16_t shape_coordinate(int value, const char* what) {
  // The largest result is 32767 + 1 = 32768, which still fits 16 unsigned bits.
  return static_cast<std::uint16_t>(paint_value(value, what) + 1);
}

using frame_paint::Box;
using frame_paint::fill_clipped;

}  // namespace

Frame::Frame(Color background) : black_(kPlaneBytes), red_(kPlaneBytes) { fill(background); }

Frame Frame::from_planes(std::span<const std::uint8_t> black, std::span<const std::uint8_t> red) {
  // The sizes are checked before copying, because std::copy would run past the end of the frame's
  // planes with a longer input.
  if (black.size() != kPlaneBytes || red.size() != kPlaneBytes) {
    throw Error("a frame's planes hold " + std::to_string(kPlaneBytes) + " bytes each, got " +
                std::to_string(black.size()) + " and " + std::to_string(red.size()));
  }
  Frame frame;
  // The bits are taken as they are, so a pixel may end up set in both planes; pixel() then reports
  // red.
  std::copy(black.begin(), black.end(), frame.black_.begin());
  std::copy(red.begin(), red.end(), frame.red_.begin());
  return frame;
}

Color Frame::pixel(int x, int y) const {
  if (!inside(x, y)) return Color::white;
  const std::size_t i = byte_of(x, y);
  const std::uint8_t bit = bit_of(x);
  // Red is tested first because it shows over black where both bits are set.
  if (red_[i] & bit) return Color::red;
  return (black_[i] & bit) ? Color::black : Color::white;
}

void Frame::set_pixel(int x, int y, Color color) {
  if (!inside(x, y)) return;
  const std::size_t i = byte_of(x, y);
  const std::uint8_t bit = bit_of(x);
  // Both planes are written for every colour: the bit is set in the colour's own plane and cleared
  // in the other, so red over black leaves no black bit behind. White clears both.
  black_[i] = static_cast<std::uint8_t>(color == Color::black ? black_[i] | bit : black_[i] & ~bit);
  red_[i] = static_cast<std::uint8_t>(color == Color::red ? red_[i] | bit : red_[i] & ~bit);
}

void Frame::fill(Color color) {
  std::fill(black_.begin(), black_.end(), color == Color::black ? 0xFF : 0x00);
  std::fill(red_.begin(), red_.end(), color == Color::red ? 0xFF : 0x00);
}

bool Frame::has_red() const {
  return std::any_of(red_.begin(), red_.end(), [](std::uint8_t b) { return b != 0; });
}

std::vector<std::uint8_t> Frame::encode_png() const {
  std::vector<std::uint8_t> indices(static_cast<std::size_t>(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      indices[static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)] =
          static_cast<std::uint8_t>(pixel(x, y));
  return epd75::png::encode_indexed(kWidth, kHeight, indices, kScreenColors);
}

void Frame::save_png(const std::filesystem::path& path) const {
  try {
    // The PNG library's error is rethrown as Error, so callers have one type to catch.
    epd75::png::write_file_atomic(path, encode_png());
  } catch (const epd75::png::Error& e) {
    throw Error(e.what());  // names the file
  }
}

Frame Frame::decode_png(std::span<const std::uint8_t> png, const std::string& name) {
  try {
    return from_screen_picture(epd75::png::decode(png, name), name);
  } catch (const epd75::png::Error& e) {
    throw Error(e.what());  // names `name` already
  }
}

Frame Frame::load_png(const std::filesystem::path& path) {
  try {
    return from_screen_picture(epd75::png::read(path), path.string());
  } catch (const epd75::png::Error& e) {
    throw Error(e.what());
  }
}

Frame Frame::from_screen_picture(const epd75::png::Rgba& image, const std::string& name) {
  // Must come before the loop, which indexes the pixels by kWidth and kHeight, not by the image's
  // own size.
  if (image.width != kWidth || image.height != kHeight) {
    throw Error(name + ": a frame is " + std::to_string(kWidth) + " x " + std::to_string(kHeight) + ", got " +
                std::to_string(image.width) + " x " + std::to_string(image.height) +
                " (import pictures of other sizes instead)");
  }
  Frame frame;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // Four bytes a pixel, row by row: pixel (1, 1) starts at byte (800 + 1) * 4 = 3204.
      const std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)) * 4];
      const epd75::png::Rgb rgb{p[0], p[1], p[2]};
      const auto found = std::find(kScreenColors.begin(), kScreenColors.end(), rgb);
      // The fourth byte must be 0xFF, so even a white pixel is refused unless it is fully opaque.
      if (found == kScreenColors.end() || p[3] != 0xFF) {
        throw Error(name + ": pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                    ") is not white, black or red #D00000 (import pictures of other colours instead)");
      }
      frame.set_pixel(x, y, static_cast<Color>(found - kScreenColors.begin()));
    }
  }
  return frame;
}

}  // namespace epd75

namespace epd75 {

void Frame::set_rotation(int degrees) {
  // Angles are not reduced to a full turn: 360 and -90 throw, and the rotation set before stays.
  if (degrees != 0 && degrees != 90 && degrees != 180 && degrees != 270) {
    throw Error("frame rotation " + std::to_string(degrees) + " is not 0, 90, 180 or 270 degrees");
  }
  rotation_ = degrees;
}

// A quarter turn swaps the sides: at 90 or 270 degrees the drawing is 480 wide and 800 high.
int Frame::width() const { return rotation_ % 180 == 0 ? kWidth : kHeight; }
int Frame::height() const { return rotation_ % 180 == 0 ? kHeight : kWidth; }

void Frame::draw_point(int x, int y, Color color, int size) {
  // Arguments are converted before paint() starts, so a bad one throws with neither plane touched.
  const auto px = shape_coordinate(x, "x"), py = shape_coordinate(y, "y");
  const auto side = paint_value(size, "point size");
  paint(color, {}, [&](epd75::paint::Canvas& canvas, std::uint16_t ink, std::uint16_t) {
    canvas.draw_point(px, py, ink, side, 1);
  });
}

void Frame::draw_line(int x0, int y0, int x1, int y1, Color color, int width, LineStyle style) {
  const auto ax = shape_coordinate(x0, "x"), ay = shape_coordinate(y0, "y");
  const auto bx = shape_coordinate(x1, "x"), by = shape_coordinate(y1, "y");
  const auto w = paint_value(width, "line width");
  const std::uint32_t dotted = style == LineStyle::dotted ? 1 : 0;
  paint(color, {}, [&](epd75::paint::Canvas& canvas, std::uint16_t ink, std::uint16_t) {
    canvas.draw_line(ax, ay, bx, by, ink, w, dotted);
  });
}

void Frame::draw_rectangle(int x0, int y0, int x1, int y1, Color color, bool filled, int width) {
  // Called only for the range check; the values stay ints because the boxes below may reach under
  // 0.
  paint_value(x0, "x"), paint_value(y0, "y"), paint_value(x1, "x"), paint_value(y1, "y");
  const int w = paint_value(width, "line width");
  if (w == 0) return;  // as the paint library: a width of 0 draws nothing
  // Corners may come in any order; sorting them keeps each box's left and top at or before its
  // right and bottom.
  if (x1 < x0) std::swap(x0, x1);
  if (y1 < y0) std::swap(y0, y1);
  // The paint library strokes with squares of side 2 w - 1 centred on the
  // rectangle's pixels: a filled rectangle grows by w - 1 on every side, an
  // outline is four such strips. They are filled here clipped to the drawing,
  // since the paint library's rectangle drops any that reaches past it.
  const int r = w - 1;
  // From (10, 10) to (20, 20) at width 3, r is 2: filled gives one box 8..22 both ways, and the
  // outline's top strip is 8..22 across and 8..12 down. The strips overlap at the corners, which
  // does no harm as they share one ink.
  const std::vector<Box> boxes = filled ? std::vector<Box>{{x0 - r, y0 - r, x1 + r, y1 + r}}
                                        : std::vector<Box>{{x0 - r, y0 - r, x1 + r, y0 + r},
                                                           {x0 - r, y1 - r, x1 + r, y1 + r},
                                                           {x0 - r, y0 - r, x0 + r, y1 + r},
                                                           {x1 - r, y0 - r, x1 + r, y1 + r}};
  paint(color, {}, [&](epd75::paint::Canvas& canvas, std::uint16_t ink, std::uint16_t) {
    for (const Box& box : boxes) fill_clipped(canvas, box, ink);
  });
}

void Frame::draw_circle(int x, int y, int radius, Color color, bool filled, int width) {
  // Checked against the rotated size, so x = 600 is refused at 90 degrees. The parameter `width`
  // hides the method, hence this->.
  if (x < 0 || x >= this->width() || y < 0 || y >= this->height()) {
    throw Error("frame drawing: circle centre (" + std::to_string(x) + ", " + std::to_string(y) + ") is outside the " +
                std::to_string(this->width()) + " x " + std::to_string(this->height()) + " drawing");
  }
  const auto cx = shape_coordinate(x, "x"), cy = shape_coordinate(y, "y");
  const auto r = paint_value(radius, "radius");
  const auto w = paint_value(width, "line width");
  paint(color, {}, [&](epd75::paint::Canvas& canvas, std::uint16_t ink, std::uint16_t) {
    // The centre was checked above: the canvas draws it.
    static_cast<void>(canvas.draw_circle(cx, cy, r, ink, filled ? 1 : 0, w));
  });
}

void Frame::draw_text(int x, int y, const std::string& text, const FontInfo& font, Color color,
                      std::optional<Color> background) {
  // Text goes to the paint library at its plain coordinates, without the one-pixel shift that
  // shapes need.
  const auto tx = paint_value(x, "x"), ty = paint_value(y, "y");
  paint(color, background, [&](epd75::paint::Canvas& canvas, std::uint16_t ink, std::uint16_t back) {
    // The background comes before the ink here, the reverse of the lambda's parameters; swapping
    // them would exchange the two colours.
    canvas.draw_string(tx, ty, text.c_str(), font, back, ink);
  });
}

void Frame::draw_number(int x, int y, std::int32_t number, const FontInfo& font, Color color,
                        std::optional<Color> background) {
  const auto tx = paint_value(x, "x"), ty = paint_value(y, "y");
  paint(color, background, [&](epd75::paint::Canvas& canvas, std::uint16_t ink, std::uint16_t back) {
    // Same argument order as draw_string: background first, then ink.
    canvas.draw_number(tx, ty, number, font, back, ink);
  });
}

}  // namespace epd75
