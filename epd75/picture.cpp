/*
 * Turns PNG, JPEG and WebP pictures, or pixels already in memory, into upright pictures or
 * dithered frames. Bytes come from a PictureInput, decode_any picks a decoder by the first of
 * them, and the decoder drives a RowTarget: scale_for with the stored size, begin with the size of
 * the rows to come, then row from the top down, with take after the last. WholeTarget keeps the
 * whole picture, while ResampleTarget keeps only the part that shows, at its size in the drawing.
 * import_with and paste_with turn that part, lay it in place and hand it to dither_onto. Unturned
 * opaque pictures of exactly the frame's size skip the target and are dithered directly.
 */
#include "epd75/picture.h"

#include <png.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

#include "epd75/dither.h"
#include "epd75/picture_jpeg.h"
#include "epd75/picture_rows.h"
#include "epd75/picture_webp.h"
#include "epd75/resample.h"
#include "pngio/pngio.h"

namespace epd75 {
namespace {

// WholeTarget checks pictures of all formats with pngio's check_pixel_count, so the build stops if
// one of the two limits is changed alone.
static_assert(kMaxPicturePixels == epd75::png::kMaxPixels, "one limit, one wording");

// The buffer of a file input, 65536 bytes, and also the least that read_rest asks of the file at a
// time.
constexpr std::size_t kInputBuffer = 64 << 10;
constexpr int kMaxBox = 32767;  // a paste's box and position, as drawing coordinates

// png_sig_cmp gives 0 for a match. The length is tested first because the comparison reads 8
// bytes.
bool looks_like_png(std::span<const std::uint8_t> start) {
  return start.size() >= 8 && png_sig_cmp(start.data(), 0, 8) == 0;
}

// pngio's errors name the file already.
template <class Run>
auto naming_errors(Run run) {
  // Rethrows pngio's error type as this library's Error with the text unchanged, so callers have
  // one type to catch; other exceptions pass through. The result of `run` is handed on, and a
  // `run` that returns nothing works too.
  try {
    return run();
  } catch (const epd75::png::Error& e) {
    throw Error(e.what());
  }
}

// Lets pngio pull its bytes through input.read and push the size and the rows into the target.
// Exceptions thrown in the callbacks leave through read_rows.
void decode_png(PictureInput& input, RowTarget& target) {
  naming_errors([&] {
    epd75::png::read_rows([&](std::span<std::uint8_t> into) { return input.read(into); }, input.name(),
                          {[&](int width, int height, bool opaque) {
                             // The scale returned is dropped: the rows come at full size, so begin
                             // gets the same width and height and any shrinking is left to the
                             // target.
                             target.scale_for(width, height, Orientation{});
                             target.begin(width, height, opaque);
                           },
                           [&](const std::uint8_t* rgba) { target.row(rgba); }});
  });
}

// Only the four values themselves pass; -90 and 360 are refused, not reduced to 270 and 0.
void check_rotation(int rotation) {
  if (rotation != 0 && rotation != 90 && rotation != 180 && rotation != 270) {
    throw Error("a rotation is 0, 90, 180 or 270 degrees, not " + std::to_string(rotation));
  }
}

std::string size_text(std::int64_t width, std::int64_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

// Whether every pixel's alpha is 255: eight pixels at a time, their alpha
// bytes anded.
bool opaque(const Picture& picture) {
  const std::uint8_t* p = picture.rgba.data();
  const std::size_t n = picture.rgba.size() / 4;
  std::size_t i = 0;
  std::uint32_t all = 0xFFFFFFFF;
  // Alpha is the fourth byte in memory, which is the top byte of a word on a little-endian machine
  // and the lowest on a big-endian one.
  constexpr std::uint32_t kAlpha = std::endian::native == std::endian::little ? 0xFF000000u : 0xFFu;
  // Stops after the first group of eight that holds a pixel not fully opaque.
  for (; i + 8 <= n && all == 0xFFFFFFFF; i += 8) {
    std::uint32_t words[8];
    std::memcpy(words, p + 4 * i, sizeof words);
    // Setting the colour bits leaves only alpha able to clear bits of `all`. On a little-endian
    // machine an alpha of 254 turns it into 0xFEFFFFFF.
    for (const std::uint32_t w : words) all &= w | ~kAlpha;
  }
  // Normally the last n % 8 pixels. After an early stop it runs over the rest, which cannot set a
  // cleared bit again. A picture without pixels counts as opaque.
  for (; i < n; ++i) all &= p[4 * i + 3] == 255 ? 0xFFFFFFFF : 0;
  return all == 0xFFFFFFFF;
}

// A picture given whole, fed to a target as a decoder would.
void feed(const Picture& picture, RowTarget& target) {
  // The sides are tested before the product, since a negative int turned into size_t would be
  // huge. The row pointers below rely on the exact byte count.
  if (picture.width <= 0 || picture.height <= 0 ||
      picture.rgba.size() != static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 4) {
    throw Error("a picture of " + size_text(std::max(picture.width, 0), std::max(picture.height, 0)) + " holds " +
                std::to_string(picture.rgba.size()) + " bytes, not 4 a pixel");
  }
  target.scale_for(picture.width, picture.height, Orientation{});
  target.begin(picture.width, picture.height, opaque(picture));
  const std::size_t stride = static_cast<std::size_t>(picture.width) * 4;
  for (std::size_t y = 0; y < static_cast<std::size_t>(picture.height); ++y)
    target.row(picture.rgba.data() + y * stride);
}

// The rectangle `r` of a w x h picture once the picture is laid as `o` says.
Region map_region(const Orientation& o, const Region& r, double w, double h) {
  // The axes are swapped first, then the flips measure from the edges of the turned picture. For w
  // = 100, h = 50 with transpose and flip_x, {0, 0, 10, 20} becomes {0, 0, 20, 10} and then, in a
  // width of 50, {30, 0, 50, 10}.
  Region q = o.transpose ? Region{r.y0, r.x0, r.y1, r.x1} : r;
  const double width = o.transpose ? h : w, height = o.transpose ? w : h;
  if (o.flip_x) q = {width - q.x1, q.y0, width - q.x0, q.y1};
  if (o.flip_y) q = {q.x0, height - q.y1, q.x1, height - q.y0};
  return q;
}

// A rectangle in whole drawing pixels. As asked for it may hang over the drawing's edges; place()
// cuts it.
struct Box {
  int x = 0, y = 0, width = 0, height = 0;
};

// Where a shown picture (w x h, upright and turned) goes: the part of it
// that shows, and the rectangle of the drawing it fills, cut to the drawing.
struct Placement {
  Region shown;
  Box area;
};

// Works out the fit on the whole box first and cuts to the drawing afterwards, so a box partly
// outside shows the matching part of the picture at an unchanged scale.
std::optional<Placement> place(double w, double h, const Box& box, Fit fit, int drawing_width, int drawing_height) {
  // These starting values serve any fit other than contain and cover: the whole picture fills the
  // whole box, each side with its own scale.
  Region shown{0, 0, w, h};
  Box area = box;
  if (fit == Fit::contain) {
    // The smaller ratio keeps the whole picture inside the box. A 400 x 300 picture in an 800 x
    // 480 box gets min(2, 1.6) = 1.6, so 640 x 480, centred 80 pixels in.
    const double scale = std::min(box.width / w, box.height / h);
    // The clamp keeps a thin picture visible: 1000 x 1 in a 100 x 100 box has scale 0.1, and its
    // height would round to 0.
    area.width = std::clamp(static_cast<int>(std::lround(w * scale)), 1, box.width);
    area.height = std::clamp(static_cast<int>(std::lround(h * scale)), 1, box.height);
    area.x = box.x + (box.width - area.width) / 2;
    area.y = box.y + (box.height - area.height) / 2;
  } else if (fit == Fit::cover) {
    // The larger ratio fills the box and the picture loses its overhang evenly on both sides. For
    // 400 x 300 in 800 x 480 the scale is 2, so 400 x 240 of it shows, from y = 30 to 270.
    const double scale = std::max(box.width / w, box.height / h);
    const double cw = box.width / scale, ch = box.height / scale;
    shown = {(w - cw) / 2, (h - ch) / 2, (w + cw) / 2, (h + ch) / 2};
  }
  const int x0 = std::max(area.x, 0), x1 = std::min(area.x + area.width, drawing_width);
  const int y0 = std::max(area.y, 0), y1 = std::min(area.y + area.height, drawing_height);
  // Also catches an area with a side of 0, which the divisions below could not take.
  if (x0 >= x1 || y0 >= y1) return std::nullopt;
  // Picture pixels per drawing pixel, used to cut the picture by as much as the area was cut. With
  // 200 picture pixels over an area 100 wide at x = -20, sx is 2 and the shown part starts at 40.
  const double sx = (shown.x1 - shown.x0) / area.width, sy = (shown.y1 - shown.y0) / area.height;
  return Placement{{shown.x0 + (x0 - area.x) * sx, shown.y0 + (y0 - area.y) * sy, shown.x0 + (x1 - area.x) * sx,
                    shown.y0 + (y1 - area.y) * sy},
                   {x0, y0, x1 - x0, y1 - y0}};
}

// The box for a shown picture of w x h.
using BoxFor = std::function<Box(int w, int h)>;

// What the import makes of a picture as its rows come: resampled to the
// part of the drawing it fills, in its stored orientation.
class ResampleTarget final : public RowTarget {
 public:
  ResampleTarget(BoxFor box_for, Fit fit, int rotation, int drawing_width, int drawing_height, SizeCheck check)
      : box_for_(std::move(box_for)),
        fit_(fit),
        turn_(Orientation::clockwise(rotation)),
        drawing_width_(drawing_width),
        drawing_height_(drawing_height),
        check_(std::move(check)) {}

  // Settles the whole geometry before any row comes: where the picture goes, which stored pixels
  // that takes and how many pixels are to come out. The returned scale tells a decoder how far it
  // may shrink.
  double scale_for(int width, int height, const Orientation& upright) override {
    // The check sees the picture's size upright, before the rotation asked for in the options.
    if (check_) upright.transpose ? check_(height, width) : check_(width, height);
    // The picture's own orientation comes first and the requested turn second; swapped, the two
    // could give a different result.
    shown_ = upright.then(turn_);
    stored_width_ = width, stored_height_ = height;
    const int w = shown_.transpose ? height : width, h = shown_.transpose ? width : height;
    placement_ = place(w, h, box_for_(w, h), fit_, drawing_width_, drawing_height_);
    if (!placement_) return 0;  // nothing shows: the least the decoder gives
    // Back into stored coordinates, so rows can be used in the order they arrive and the turning
    // is left to lay(). The size passed is the turned one, because that is the space `shown` is
    // measured in.
    source_ = map_region(shown_.inverse(), placement_->shown, w, h);
    // The output is in stored orientation too, so a quarter turn swaps the area's sides.
    out_width_ = shown_.transpose ? placement_->area.height : placement_->area.width;
    out_height_ = shown_.transpose ? placement_->area.width : placement_->area.height;
    // The larger ratio, so that after shrinking by it neither side has to be enlarged again; never
    // above 1. A 4000 x 3000 source for 800 x 480 gives max(0.2, 0.16) = 0.2.
    return std::min(1.0, std::max(out_width_ / (source_.x1 - source_.x0), out_height_ / (source_.y1 - source_.y0)));
  }
  void begin(int width, int height, bool opaque) override {
    // With nothing to show, neither the resampler nor the copy is set up, so row() drops what
    // comes and take() returns none.
    if (!placement_) return;
    // The rows may be smaller than the stored picture if the decoder shrank it, so the region
    // shrinks with them. Stored 4000 wide and delivered 1000 wide, sx is 0.25 and an x0 of 400
    // becomes 100.
    const double sx = static_cast<double>(width) / stored_width_, sy = static_cast<double>(height) / stored_height_;
    const Region region{source_.x0 * sx, source_.y0 * sy, source_.x1 * sx, source_.y1 * sy};
    opaque_ = opaque;
    // An opaque picture whose rows are already the size wanted, on whole
    // pixels, is taken as it comes: resampling it would give its pixels back.
    const auto whole = [](double v) { return v >= 0 && v == std::floor(v); };
    // The far edges need no whole() test: a whole start plus an integer size is whole. The bounds
    // against width and height keep the copy in row() inside the delivered rows.
    if (opaque && whole(region.x0) && whole(region.y0) && region.x1 - region.x0 == out_width_ &&
        region.y1 - region.y0 == out_height_ && region.x1 <= width && region.y1 <= height) {
      copy_x_ = static_cast<int>(region.x0), copy_y_ = static_cast<int>(region.y0);
      copied_ = {
          out_width_, out_height_,
          std::vector<std::uint8_t>(static_cast<std::size_t>(out_width_) * static_cast<std::size_t>(out_height_) * 4)};
      return;
    }
    resampler_.emplace(width, height, region, out_width_, out_height_, opaque);
  }
  void row(const std::uint8_t* rgba) override {
    if (resampler_) {
      resampler_->push(rgba);
    } else if (copied_) {
      // Counts each delivered row, also those above and below the wanted part, because copy_y_ is
      // measured from the first one. With copy_y_ = 30, the row numbered 30 lands in row 0.
      const int y = next_row_++ - copy_y_;
      if (y < 0 || y >= copied_->height) return;
      const std::size_t stride = static_cast<std::size_t>(copied_->width) * 4;
      std::memcpy(copied_->rgba.data() + static_cast<std::size_t>(y) * stride,
                  rgba + static_cast<std::size_t>(copy_x_) * 4, stride);
    }
  }

  // Once the decode is done: the picture as it lies in the area of the
  // drawing it fills (placement().area), in its stored orientation (turned
  // into the drawing by shown()); none where nothing shows.
  std::optional<Picture> take() {
    if (resampler_) return resampler_->take();
    return std::move(copied_);
  }
  // Whether every pixel taken is opaque.
  bool opaque() const { return opaque_; }
  const Orientation& shown() const { return shown_; }
  const std::optional<Placement>& placement() const { return placement_; }

 private:
  BoxFor box_for_;
  Fit fit_;
  // turn_ is the rotation asked for; shown_ is the picture's own orientation followed by turn_,
  // set in scale_for.
  Orientation turn_, shown_;
  int drawing_width_, drawing_height_;
  SizeCheck check_;
  // The size given to scale_for, which begin compares with the size of the rows actually
  // delivered.
  int stored_width_ = 0, stored_height_ = 0;
  std::optional<Placement> placement_;
  // The part that shows, in pixels of the stored picture before any shrinking by the decoder.
  Region source_;
  int out_width_ = 0, out_height_ = 0;
  // What the decoder said in begin; stays false where nothing shows.
  bool opaque_ = false;
  std::optional<Resampler> resampler_;
  std::optional<Picture> copied_;  // rows taken as they come
  // The first column and row to copy from the delivered rows, and the number of the next row to
  // come.
  int copy_x_ = 0, copy_y_ = 0, next_row_ = 0;
};

// Calls put(x, y, pixel) for each pixel of `part` with its place in the
// drawing: `shown` turns it, and (x0, y0) is where it lies.
template <class Put>
void lay(const Picture& part, const Orientation& shown, int x0, int y0, Put put) {
  // Walks the part in its stored order, so `p` simply advances while the target position jumps as
  // the orientation requires. (x0, y0) is the corner of the turned part, not the place of its
  // first stored pixel.
  const std::uint8_t* p = part.rgba.data();
  for (int j = 0; j < part.height; ++j) {
    for (int i = 0; i < part.width; ++i, p += 4) {
      const Orientation::Point at = shown.map(i, j, part.width, part.height);
      put(x0 + at.x, y0 + at.y, p);
    }
  }
}

// A whole picture, upright.
class WholeTarget final : public RowTarget {
 public:
  WholeTarget(std::string name, SizeCheck check) : name_(std::move(name)), check_(std::move(check)) {}

  // Refuses a picture over the pixel limit, or one the caller's check throws on, before memory for
  // its pixels is taken. Returning 1 asks for the rows at full size.
  double scale_for(int width, int height, const Orientation& upright) override {
    upright_ = upright;
    stored_width_ = width, stored_height_ = height;
    const int w = upright.transpose ? height : width, h = upright.transpose ? width : height;
    naming_errors(
        [&] { epd75::png::check_pixel_count(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), name_); });
    if (check_) check_(w, h);
    picture_ = {w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4)};
    return 1;
  }
  // Nothing to do: the buffer was laid out in scale_for, and row() counts on rows of the stored
  // width.
  void begin(int, int, bool) override {}
  void row(const std::uint8_t* rgba) override {
    const int y = next_row_++;
    // Unturned, a stored row is a row of the result and is copied in one piece; otherwise each
    // pixel is sent to its own place.
    if (upright_ == Orientation{}) {
      const std::size_t stride = static_cast<std::size_t>(stored_width_) * 4;
      std::memcpy(picture_.rgba.data() + stride * static_cast<std::size_t>(y), rgba, stride);
      return;
    }
    for (int x = 0; x < stored_width_; ++x) {
      const Orientation::Point at = upright_.map(x, y, stored_width_, stored_height_);
      std::memcpy(
          picture_.rgba.data() + 4 * (static_cast<std::size_t>(at.y) * static_cast<std::size_t>(picture_.width) +
                                      static_cast<std::size_t>(at.x)),
          rgba + 4 * x, 4);
    }
  }
  Picture take() { return std::move(picture_); }

 private:
  std::string name_;
  SizeCheck check_;
  Orientation upright_;
  int stored_width_ = 0, stored_height_ = 0, next_row_ = 0;
  Picture picture_;
};

// The whole frame: the picture over the background, then dithered.
Frame import_with(const ImportOptions& options, const SizeCheck& check, const std::function<void(RowTarget&)>& decode) {
  // Comes before the target is built, since its constructor makes an Orientation from this value.
  check_rotation(options.rotation);
  ResampleTarget target(
      [](int, int) {
        return Box{0, 0, kWidth, kHeight};
      },
      options.fit, options.rotation, kWidth, kHeight, check);
  decode(target);
  const DitherOptions dither{options.dither, options.palette, options.red};
  constexpr Area kWhole{0, 0, kWidth, kHeight};
  Frame frame;
  std::optional<Picture> part = target.take();
  // Points into `target`, which outlives its use here. A part exists only where scale_for found a
  // placement.
  const Box* area = part ? &target.placement()->area : nullptr;
  // An opaque picture upright over the whole frame is dithered as it is.
  if (part && target.opaque() && target.shown() == Orientation{} && area->width == kWidth && area->height == kHeight) {
    dither_onto(frame, kWhole, part->rgba.data(), dither, Laying::opaque);
    return frame;
  }
  const Rgb background = rgb_of(options.background);
  // One plane byte holds 8 pixels, and each pixel takes 4 bytes here. The canvas starts as solid
  // background, which stays around a picture that leaves room and is the whole frame if nothing
  // shows.
  std::vector<std::uint8_t> canvas(kPlaneBytes * 8 * 4);
  for (std::size_t i = 0; i < canvas.size(); i += 4) {
    std::copy(background.begin(), background.end(), canvas.begin() + static_cast<std::ptrdiff_t>(i));
    canvas[i + 3] = 255;
  }
  if (part) {
    lay(*part, target.shown(), area->x, area->y, [&](int x, int y, const std::uint8_t* p) {
      std::uint8_t* out = canvas.data() + 4 * (static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x));
      const int alpha = p[3];
      if (alpha == 255) {  // the blend below gives the pixel back
        std::memcpy(out, p, 3);
        return;
      }
      // Mixes by alpha in whole numbers, the 127 rounding to the nearest. A value of 200 with
      // alpha 128 over 255 gives (25600 + 32385 + 127) / 255 = 227.
      for (std::size_t c = 0; c < 3; ++c)
        out[c] = static_cast<std::uint8_t>((p[c] * alpha + background[c] * (255 - alpha) + 127) / 255);
    });
  }
  dither_onto(frame, kWhole, canvas.data(), dither, Laying::opaque);
  return frame;
}

// Into part of a frame, in its drawing coordinates.
void paste_with(Frame& frame, int x, int y, const PasteOptions& options,
                const std::function<void(RowTarget&)>& decode) {
  check_rotation(options.rotation);
  // A side of 0 is allowed and means that box_for works it out from the picture.
  if (options.width < 0 || options.height < 0 || options.width > kMaxBox || options.height > kMaxBox)
    throw Error("a paste's box is 0 to " + std::to_string(kMaxBox) + " pixels a side, not " +
                size_text(options.width, options.height));
  // Compared as they are: std::abs of the least int has no value.
  if (x < -kMaxBox || x > kMaxBox || y < -kMaxBox || y > kMaxBox)
    throw Error("a paste's position is within " + std::to_string(kMaxBox) + " pixels of the drawing's corner, not (" +
                std::to_string(x) + ", " + std::to_string(y) + ")");
  // Called from scale_for while decoding, as only then is the picture's size known; w and h are
  // those of the turned picture.
  const BoxFor box_for = [&](int w, int h) {
    Box box{x, y, options.width, options.height};
    // With neither side given, one picture pixel takes one drawing pixel.
    if (box.width == 0 && box.height == 0) {
      box.width = w, box.height = h;
    } else if (box.width == 0) {
      // The missing side keeps the picture's proportions and is at least 1. For a height of 100, a
      // 400 x 300 picture gets a width of 133.
      box.width = std::max(1, static_cast<int>(std::lround(static_cast<double>(box.height) * w / h)));
    } else if (box.height == 0) {
      box.height = std::max(1, static_cast<int>(std::lround(static_cast<double>(box.width) * h / w)));
    }
    return box;
  };
  const int drawing_width = frame.width(), drawing_height = frame.height();
  ResampleTarget target(box_for, options.fit, options.rotation, drawing_width, drawing_height, {});
  // The frame is not written to until dither_onto, so a picture that fails to decode leaves it as
  // it was.
  decode(target);
  if (!target.placement()) return;
  // Drawing pixels to panel pixels, as the paint library maps them.
  const auto mirror = static_cast<unsigned>(frame.mirror());
  // The rotation is applied first and the mirroring after it, in panel coordinates: bit 1 flips
  // left to right, bit 2 top to bottom.
  const Orientation to_panel =
      Orientation::clockwise(frame.rotation()).then({false, (mirror & 1u) != 0, (mirror & 2u) != 0});
  const Box& drawn = target.placement()->area;
  // Two opposite corner pixels are enough to find the rectangle on the panel. They are the first
  // and last pixels inside it, hence the - 1 below.
  const Orientation::Point a = to_panel.map(drawn.x, drawn.y, drawing_width, drawing_height);
  const Orientation::Point b =
      to_panel.map(drawn.x + drawn.width - 1, drawn.y + drawn.height - 1, drawing_width, drawing_height);
  // A turn or flip can put either corner first, so the smaller coordinate starts the area and the
  // + 1 counts both ends. Corners at x = 10 and x = 3 give x = 3 and width 8.
  const Area area{std::min(a.x, b.x), std::min(a.y, b.y), std::abs(a.x - b.x) + 1, std::abs(a.y - b.y) + 1};
  const DitherOptions dither{options.dither, options.palette, options.red};
  const std::optional<Picture> part = target.take();
  if (!part) return;
  // Upright on an unturned frame, the picture's rows are the panel's.
  if (target.shown() == Orientation{} && to_panel == Orientation{}) {
    // Alpha goes along unblended here, unlike in import_with, because what lies beneath is the
    // frame itself.
    dither_onto(frame, area, part->rgba.data(), dither, Laying::over_frame);
    return;
  }
  // Holds just the covered area, in the panel's orientation.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(area.width) * static_cast<std::size_t>(area.height) * 4, 0);
  lay(*part, target.shown(), drawn.x, drawn.y, [&](int dx, int dy, const std::uint8_t* p) {
    // Two steps for each pixel: lay() has turned it into the drawing, and this takes it on to the
    // panel. Subtracting the area's corner gives its place in the buffer.
    const Orientation::Point at = to_panel.map(dx, dy, drawing_width, drawing_height);
    std::memcpy(pixels.data() + 4 * (static_cast<std::size_t>(at.y - area.y) * static_cast<std::size_t>(area.width) +
                                     static_cast<std::size_t>(at.x - area.x)),
                p, 4);
  });
  dither_onto(frame, area, pixels.data(), dither, Laying::over_frame);
}

}  // namespace

// Keeps a pointer to the caller's bytes without copying them, so they must stay alive as long as
// the input. With no file_ set, the end of the bytes is the end of the input.
PictureInput::PictureInput(std::span<const std::uint8_t> bytes, std::string name)
    : name_(std::move(name)), data_(bytes.data()), end_(bytes.size()) {}

// Opens the file and fills the buffer at once, so decode_any has first bytes to judge the format
// by.
PictureInput::PictureInput(const std::filesystem::path& path)
    : name_(path.string()),
      file_(naming_errors([&] { return std::make_unique<epd75::png::FileReader>(path); })),
      buffer_(kInputBuffer) {
  data_ = buffer_.data();
  refill();
}

// Overwrites the buffer, so it may be called only once the bytes in it are used up. A buffer left
// partly filled is how the readers recognise the file's end.
void PictureInput::refill() {
  at_ = 0;
  end_ = naming_errors([&] { return file_->read(buffer_); });
}

// Loops until `into` is full, joining what is left in the buffer with what the file gives next; a
// smaller count means the input ran out.
std::size_t PictureInput::read(std::span<std::uint8_t> into) {
  std::size_t got = 0;
  while (got < into.size()) {
    if (at_ == end_) {
      if (!file_ || end_ < buffer_.size()) break;  // in memory, or the file has ended
      if (into.size() - got >= buffer_.size()) {   // large reads go straight through
        const std::size_t n = naming_errors([&] { return file_->read(into.subspan(got)); });
        got += n;
        if (got < into.size()) end_ = 0;  // ended: nothing more to refill
        break;
      }
      refill();
      // Reached when the file's length is a multiple of the buffer: 131072 bytes fill it twice,
      // and the third refill brings nothing.
      if (at_ == end_) break;
    }
    const std::size_t n = std::min(end_ - at_, into.size() - got);
    std::memcpy(into.data() + got, data_ + at_, n);
    at_ += n;
    got += n;
  }
  return got;
}

// Gives everything not yet read as one block, starting with the bytes still in the buffer.
std::vector<std::uint8_t> PictureInput::read_rest() {
  std::vector<std::uint8_t> bytes(data_ + at_, data_ + end_);
  at_ = end_;
  if (!file_ || end_ < buffer_.size()) return bytes;
  for (;;) {
    // Asks for as much as it already holds, so the block about doubles each round and copying
    // stays in proportion to the file: from 64 KiB held, it asks for 64, then 128, then 256.
    const std::size_t had = bytes.size(), want = std::max(had, kInputBuffer);
    bytes.resize(had + want);
    const std::size_t n = naming_errors([&] { return file_->read(std::span(bytes).subspan(had)); });
    bytes.resize(had + n);
    // The resize above has already cut the block to the bytes that came; a short read means the
    // file has ended.
    if (n < want) break;
  }
  end_ = 0;
  return bytes;
}

// The content decides, not the file name's ending. Bytes matching none of the three formats are an
// error that names the input.
void decode_any(PictureInput& input, RowTarget& target) {
  const std::span<const std::uint8_t> start = input.start();
  if (looks_like_jpeg(start)) {
    decode_jpeg(input, target);
  } else if (looks_like_png(start)) {
    decode_png(input, target);
  } else if (looks_like_webp(start)) {
    decode_webp(input, target);
  } else {
    throw Error(input.name() + ": not a readable PNG, JPEG or WebP picture");
  }
}

// `name` serves only for error messages. `check` gets the upright size before pixel memory is
// taken, and can stop the decode by throwing.
Picture decode_picture(std::span<const std::uint8_t> bytes, const std::string& name, const SizeCheck& check) {
  PictureInput input(bytes, name);
  WholeTarget target(name, check);
  decode_any(input, target);
  return target.take();
}

Picture read_picture(const std::filesystem::path& path, const SizeCheck& check) {
  PictureInput input(path);
  WholeTarget target(path.string(), check);
  decode_any(input, target);
  return target.take();
}

Frame import_picture(const Picture& picture, const ImportOptions& options) {
  // An opaque picture of the frame's size, unturned, is the frame's pixels
  // whatever the fit: dithered where it lies.
  if (picture.width == kWidth && picture.height == kHeight && options.rotation == 0 &&
      picture.rgba.size() == kPlaneBytes * 8 * 4 && opaque(picture)) {
    // A rotation other than 0, or a byte count that does not match, takes the path below, where
    // check_rotation and feed refuse what is invalid.
    Frame frame;
    dither_onto(frame, {0, 0, kWidth, kHeight}, picture.rgba.data(), {options.dither, options.palette, options.red},
                Laying::opaque);
    return frame;
  }
  return import_with(options, {}, [&](RowTarget& target) { feed(picture, target); });
}

// Pixels of 3 bytes go to the dithering as they are when they match the frame unturned; for all
// else they are widened to 4 bytes and take import_picture's way.
Frame import_rgb(int width, int height, std::span<const std::uint8_t> rgb, const ImportOptions& options) {
  if (width <= 0 || height <= 0 ||
      rgb.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * kRgbBytes)
    throw Error("a picture of " + size_text(std::max(width, 0), std::max(height, 0)) + " holds " +
                std::to_string(rgb.size()) + " bytes, not 3 a pixel");
  if (width == kWidth && height == kHeight && options.rotation == 0) {
    Frame frame;
    dither_onto(frame, {0, 0, kWidth, kHeight}, rgb.data(), {options.dither, options.palette, options.red},
                Laying::opaque, kRgbBytes);
    return frame;
  }
  // Filled with 0xFF so that each alpha is already 255; the loop then writes only the three colour
  // bytes.
  Picture picture{width, height, std::vector<std::uint8_t>(rgb.size() / kRgbBytes * kRgbaBytes, 0xFF)};
  for (std::size_t i = 0, o = 0; i < rgb.size(); i += kRgbBytes, o += kRgbaBytes)
    std::memcpy(picture.rgba.data() + o, rgb.data() + i, kRgbBytes);
  return import_picture(picture, options);
}

Frame import_file(const std::filesystem::path& path, const ImportOptions& options) {
  // import_with checks this again, but here a wrong rotation is reported before the file is
  // opened.
  check_rotation(options.rotation);
  PictureInput input(path);
  return import_with(options, {}, [&](RowTarget& target) { decode_any(input, target); });
}

Frame import_bytes(std::span<const std::uint8_t> bytes, const std::string& name, const ImportOptions& options,
                   const SizeCheck& check) {
  PictureInput input(bytes, name);
  return import_with(options, check, [&](RowTarget& target) { decode_any(input, target); });
}

// The picture's byte count is checked in feed, before the frame is touched.
void Frame::paste(const Picture& picture, int x, int y, const PasteOptions& options) {
  paste_with(*this, x, y, options, [&](RowTarget& target) { feed(picture, target); });
}

// The file is opened first, so one that cannot be opened is reported ahead of a wrong box,
// position or rotation.
void Frame::paste(const std::filesystem::path& picture, int x, int y, const PasteOptions& options) {
  PictureInput input(picture);
  paste_with(*this, x, y, options, [&](RowTarget& target) { decode_any(input, target); });
}

}  // namespace epd75
