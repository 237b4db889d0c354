// A picture for the panel: 800 x 480 pixels of white, black and red, held as
// the two planes the panel's full and fast configurations take.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "epd/panel_facts.h"
#include "gui/fonts.h"

namespace epd75::png {
struct Rgba;
}

namespace epd75 {

inline constexpr int kWidth = EPD_WIDTH;
inline constexpr int kHeight = EPD_HEIGHT;
inline constexpr std::size_t kPlaneBytes = EPD_PLANE_BYTES;

// The panel's three colours.
using Color = EpdColor;

// Mirroring of the drawing coordinates, applied after rotation.
enum class Mirror : std::uint8_t { none = 0, horizontal = 1, vertical = 2, both = 3 };
enum class LineStyle { solid, dotted };
// Where a line of text lies against its x: its left end, its centre or its right end there.
enum class Align : std::uint8_t { left, center, right };

// A pixel of the drawing, for the shapes drawn through many points.
struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};

struct Picture;
struct PasteOptions;
class Font;

// Any failure of a frame or picture operation; the message names the cause
// (and the file, where there is one).
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Frame {
 public:
  explicit Frame(Color background = Color::white);

  // Both planes as the panel takes them in its full and fast configurations:
  // rows top to bottom, 100 bytes a row, the most significant bit leftmost.
  // In the black plane a 1 bit is black ink, in the red plane a 1 bit is red
  // ink; red shows over black. Throws Error unless each holds kPlaneBytes.
  static Frame from_planes(std::span<const std::uint8_t> black, std::span<const std::uint8_t> red);
  std::span<const std::uint8_t> black_plane() const { return black_; }
  std::span<const std::uint8_t> red_plane() const { return red_; }
  std::span<std::uint8_t> black_plane() { return black_; }
  std::span<std::uint8_t> red_plane() { return red_; }

  // Panel coordinates, (0, 0) top left. Reading outside the frame gives
  // white; writing outside it changes nothing.
  Color pixel(int x, int y) const;
  void set_pixel(int x, int y, Color color);
  void fill(Color color);

  // Drawing, through the paint library (gui/canvas.h), in any of the three
  // colours. Drawing coordinates are pixels as seen after the frame's
  // rotation (clockwise, 0, 90, 180 or 270 degrees) and mirroring: (0, 0) is
  // the top-left corner of the picture as the viewer of a panel mounted that
  // way sees it, width() x height() in size. Shapes cover the pixels the
  // paint library gives them, placed on the pixels named (a rectangle from
  // (x0, y0) to (x1, y1) inclusive, outlined or filled; a point of `size`
  // a square of side 2 size - 1 centred on its pixel, and thick lines and
  // outlines strokes of such squares, so that a width of w is 2 w - 1
  // pixels across: width 3 draws a stroke of 5); whatever falls off the
  // frame is clipped. The paint library drops a square whose centre is off
  // the drawing: the part of a thick line or circle whose centre line runs
  // off the frame leaves no pixels on it, even within its width of the edge.
  // Coordinates and sizes outside 0..32767, and a circle's centre outside
  // the drawing, are an Error. A background for text in a bitmap font is
  // optional: without one the text's background is left as it was; text
  // that reaches past the right edge goes on at x on the next line, as the
  // paint library sets it.
  // Fonts: Font8, Font12, Font16, Font20 and Font24 (fonts.h), and fonts
  // of any size loaded with Font::load (text.h; draw_text below).
  // Each frame draws on paint canvases of its own: any number of frames may
  // be drawn on at once, each from its own thread. One frame is drawn on
  // (or read while it is drawn on) from one thread at a time, as any object.
  void set_rotation(int degrees);
  int rotation() const { return rotation_; }
  void set_mirror(Mirror mirror) { mirror_ = mirror; }
  Mirror mirror() const { return mirror_; }
  int width() const;
  int height() const;

  void draw_point(int x, int y, Color color, int size = 1);
  void draw_line(int x0, int y0, int x1, int y1, Color color, int width = 1, LineStyle style = LineStyle::solid);
  void draw_rectangle(int x0, int y0, int x1, int y1, Color color, bool filled = false, int width = 1);
  void draw_circle(int x, int y, int radius, Color color, bool filled = false, int width = 1);
  void draw_text(int x, int y, const std::string& text, const FontInfo& font, Color color,
                 std::optional<Color> background = std::nullopt);

  // Shapes drawn by the frame itself (frame_shapes.cpp), in the same
  // drawing coordinates, each pixel decided alike in every rotation and
  // mirroring (the shape is turned, not redrawn), clipped at the edges.
  // Coordinates may lie anywhere from -32768 to 32767, off the drawing too;
  // radii and widths from 0 to 32767, a radius grown by its width's w - 1
  // at most 32767. A width of 0 draws nothing, filled or not, as for
  // draw_rectangle.
  //
  // Straight outlines and polylines are the lines of draw_line, each from
  // one point to the next, and a width of w strokes them with squares of
  // side 2 w - 1 centred on those lines' pixels: joints are square-cornered
  // and filled. A filled polygon holds the pixels whose centres lie inside
  // it or on its edges (even-odd: where it crosses itself, the parts
  // covered twice are holes), and its outline of the width given.
  //
  // An ellipse around (x, y) with radii rx and ry holds the pixels whose
  // centres lie in the ellipse of half-axes rx + 1/2 and ry + 1/2 around
  // that pixel's centre: 2 rx + 1 pixels across, its ends on the pixels rx
  // left and right of x. Its outline of width w is the ring of those of the
  // ellipse of radii rx + w - 1, ry + w - 1 that do not lie in the one of
  // radii rx - w, ry - w: 2 w - 1 pixels across where the axes cross it,
  // its middle on the ellipse of radii rx, ry. Angles are degrees,
  // clockwise from the right of the centre, of the point (rx cos a,
  // ry sin a): an arc, chord or pie slice runs clockwise from `start` to
  // `end`, the whole ellipse where they are 360 or more apart. An arc is
  // the outline's pixels whose centres lie in the angle; a pie slice fills
  // the ellipse's pixels in the angle, its outline the arc and lines of
  // the width from the centre to the arc's two ends; a chord fills the
  // ellipse's pixels on the arc's side of the line between its ends (that
  // line included), its outline the arc and that line.
  void draw_polygon(std::span<const Point> points, Color color, bool filled = false, int width = 1);
  void draw_polyline(std::span<const Point> points, Color color, int width = 1);
  void draw_ellipse(int x, int y, int rx, int ry, Color color, bool filled = false, int width = 1);
  void draw_arc(int x, int y, int rx, int ry, double start, double end, Color color, int width = 1);
  void draw_chord(int x, int y, int rx, int ry, double start, double end, Color color, bool filled = false,
                  int width = 1);
  void draw_pie_slice(int x, int y, int rx, int ry, double start, double end, Color color, bool filled = false,
                      int width = 1);
  // From (x0, y0) to (x1, y1) inclusive with corners of the circle of
  // `radius` (as draw_ellipse's), the radius cut to half the shorter side;
  // an outline of width w grows by w - 1 outwards and inwards, as
  // draw_rectangle's.
  void draw_rounded_rectangle(int x0, int y0, int x1, int y1, int radius, Color color, bool filled = false,
                              int width = 1);
  // A polygon of `sides` equal sides (3 or more) whose corners lie on the
  // circle of `radius` around (x, y), each rounded to the nearest pixel:
  // its bottom side level, turned `rotation` degrees anticlockwise.
  void draw_regular_polygon(int x, int y, int radius, int sides, Color color, double rotation = 0, bool filled = false,
                            int width = 1);

  void draw_number(int x, int y, std::int32_t number, const FontInfo& font, Color color,
                   std::optional<Color> background = std::nullopt);

  // Text in a loaded font (text.h; the library epd75::text): (x, y) is the
  // top of its first line (the baseline lies the font's ascent below), at
  // the line's left end, centre or right end as `align` says; each '\n'
  // starts a line one line spacing lower, aligned the same way. A
  // background fills each line's box (its advance wide, the font's ascent
  // plus descent high) before the glyphs. Any coordinates: what falls off
  // the drawing is clipped.
  void draw_text(int x, int y, std::string_view text, const Font& font, Color color,
                 std::optional<Color> background = std::nullopt, Align align = Align::left);
  // `text` wrapped into the box of `width` x `height` pixels at (x, y)
  // (Font::wrap), as many of its lines as fit the box whole, each aligned
  // in the box's width; a background fills the whole box first. Returns the
  // number of lines drawn (Font::wrap gives them all). Throws Error for a
  // width below 1 or a height below 0.
  int draw_text_box(int x, int y, int width, int height, std::string_view text, const Font& font, Color color,
                    std::optional<Color> background = std::nullopt, Align align = Align::left);

  // A picture through the import into a box at (x, y) of the drawing (picture.h; epd75::picture).
  void paste(const Picture& picture, int x, int y, const PasteOptions& options);
  void paste(const std::filesystem::path& picture, int x, int y, const PasteOptions& options);

  // True where the frame shows red anywhere (a partial refresh cannot show red).
  bool has_red() const;

  // PNG: 800 x 480 in the screen's colours (white #FFFFFF, black #000000,
  // red #D00000), as the virtual board's frames are. Loading takes exactly
  // those three colours (any other is an Error naming the first such pixel;
  // pictures of any kind go through the picture import instead).
  std::vector<std::uint8_t> encode_png() const;
  void save_png(const std::filesystem::path& path) const;
  static Frame decode_png(std::span<const std::uint8_t> png, const std::string& name = "PNG data");
  static Frame load_png(const std::filesystem::path& path);

  // Equal pixels (rotation and mirroring are drawing settings, not content).
  bool operator==(const Frame& other) const { return black_ == other.black_ && red_ == other.red_; }

 private:
  static Frame from_screen_picture(const epd75::png::Rgba& image, const std::string& name);
  // Runs draw(canvas, ink, background) once on each plane: a paint canvas
  // over the plane in the frame's rotation and mirroring, and the paint
  // colour for that plane's ink (255 sets a bit, 1 clears it; 0, a
  // transparent text background).
  template <typename Draw>
  void paint(Color color, std::optional<Color> background, const Draw& draw);
  // Pie slices and chords, which differ in what lies beside their arc.
  void draw_cut(int x, int y, int rx, int ry, double start, double end, Color color, bool filled, int width, bool pie);

  std::vector<std::uint8_t> black_;
  std::vector<std::uint8_t> red_;
  int rotation_ = 0;
  Mirror mirror_ = Mirror::none;
};

}  // namespace epd75
