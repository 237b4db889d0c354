// Weather station: one three-colour screen drawn on two 800 x 480 canvases
// (black ink on one, red ink on the other), sent to the panel in one full
// refresh, then the panel goes to deep sleep and the program ends. The
// paint library's bitmap fonts for the small text, a scalable font
// (DejaVu Sans Bold through FreeType) for the temperature.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>

#include <epd/7inch5_epd.h>
#include <epd75/text.h>
#include <gui/canvas.h>
#include <gui/epd_gui.h>
#include <gui/fonts.h>

namespace {

// Only the header band, the date and the warning label follow WIDTH. The other positions are fixed
// pixels laid out for 800 x 480, so another panel size needs them changed by hand.
constexpr std::uint16_t WIDTH = EPD_WIDTH;
constexpr std::uint16_t HEIGHT = EPD_HEIGHT;
constexpr std::uint16_t INK = 255;  // sets a canvas bit: black on the black canvas, red on the red one
constexpr std::uint16_t PAPER = 0;  // clears it

std::array<std::uint8_t, EPD_PLANE_BYTES> blackCanvas;
std::array<std::uint8_t, EPD_PLANE_BYTES> redCanvas;

// Selecting swaps only the default canvas's buffer pointer; size, rotation and mirroring stay as
// Image_Init set them, so both buffers must share one geometry. The selection outlasts the call,
// so a drawing function selects its canvas before its own Gui_* calls instead of relying on what
// the last one left.
void use_black() { Gui_SelectImage(blackCanvas.data()); }
void use_red() { Gui_SelectImage(redCanvas.data()); }

// Counts bytes times the fixed cell width, so it holds for ASCII text on one line only.
std::uint16_t text_width(const char* s, const FontInfo& font, std::uint16_t scale = 1) {
  return static_cast<std::uint16_t>(std::strlen(s) * font.width * scale);
}

// Icons, centred on (cx, cy), about 2 * size wide.
void draw_sun(std::uint16_t cx, std::uint16_t cy, std::uint16_t size) {
  use_red();
  const std::uint16_t r = size / 2;
  Gui_Draw_Circle(cx, cy, r, INK, 1, 1);
  // Eight rays: four straight, four diagonal (0.7 of the length on each axis).
  const int in = r + size / 6, out = size;
  // For size 40, r is 20, the straight rays run from 26 to 40 pixels off the centre and the
  // diagonal ones from 18 to 28 on each axis.
  const int inD = in * 7 / 10, outD = out * 7 / 10;
  const std::array<std::array<int, 4>, 8> rays{{{in, 0, out, 0},
                                                {-in, 0, -out, 0},
                                                {0, in, 0, out},
                                                {0, -in, 0, -out},
                                                {inD, inD, outD, outD},
                                                {-inD, inD, -outD, outD},
                                                {inD, -inD, outD, -outD},
                                                {-inD, -inD, -outD, -outD}}};
  for (const auto& ray : rays)
    Gui_Draw_Line(static_cast<std::uint16_t>(cx + ray[0]), static_cast<std::uint16_t>(cy + ray[1]),
                  static_cast<std::uint16_t>(cx + ray[2]), static_cast<std::uint16_t>(cy + ray[3]), INK, 3, 0);
}

// Three filled circles joined by a rectangle between the centres of the outer two. For size 44 and
// inset 0 the outer circles have radius 14 and sit 7 rows below cy, so the flat bottom is at cy +
// 21. The inset must not exceed size / 3, or the unsigned radius wraps to a huge one.
void cloud_shape(std::uint16_t cx, std::uint16_t cy, std::uint16_t size, std::uint16_t inset, std::uint16_t colour) {
  const std::uint16_t r = size / 2, small = size / 3;
  Gui_Draw_Circle(cx - size / 2, cy + small / 2, small - inset, colour, 1, 1);
  Gui_Draw_Circle(cx, cy - small / 3, r - inset, colour, 1, 1);
  Gui_Draw_Circle(cx + size / 2, cy + small / 2, small - inset, colour, 1, 1);
  Gui_Draw_Rectangle(cx - size / 2, cy + small / 2 + inset / 2, cx + size / 2, cy + small / 2 + small - inset, colour,
                     1, 1);
}

// An outlined cloud in front of whatever was drawn there: the red behind it is
// wiped, then the shape in ink and the same shape shrunk by the outline in paper.
void draw_cloud(std::uint16_t cx, std::uint16_t cy, std::uint16_t size) {
  constexpr std::uint16_t outline = 3;
  use_red();
  cloud_shape(cx, cy, size, 0, PAPER);
  use_black();
  cloud_shape(cx, cy, size, 0, INK);
  // Clearing the inside also removes black ink drawn there earlier, so anything meant to show in
  // front of a cloud is drawn after it. The black canvas stays selected on return.
  cloud_shape(cx, cy, size, outline, PAPER);
}

void draw_rain(std::uint16_t cx, std::uint16_t cy, std::uint16_t size) {
  draw_cloud(cx, static_cast<std::uint16_t>(cy - size / 4), size);
  use_black();
  for (int i = -1; i <= 1; ++i) {
    // The product is a signed int, so i = -1 gives an offset of -22 for size 44; the cast comes
    // after cx is added.
    const auto x = static_cast<std::uint16_t>(cx + i * size / 2);
    const auto y = static_cast<std::uint16_t>(cy + size / 2 + 4);
    Gui_Draw_Line(x, y, static_cast<std::uint16_t>(x - 6), static_cast<std::uint16_t>(y + size / 3), INK, 2, 0);
  }
}

void draw_storm(std::uint16_t cx, std::uint16_t cy, std::uint16_t size) {
  draw_cloud(cx, static_cast<std::uint16_t>(cy - size / 4), size);
  // The bolt comes after the cloud because draw_cloud wipes red within its shape. For size 44 it
  // starts at cy + 14, just under the raised cloud's bottom at cy + 10.
  use_red();
  const auto top = static_cast<std::uint16_t>(cy + size / 3);
  Gui_Draw_Line(cx + 6, top, cx - 6, top + 16, INK, 3, 0);
  Gui_Draw_Line(cx - 6, top + 16, cx + 6, top + 16, INK, 3, 0);
  Gui_Draw_Line(cx + 6, top + 16, cx - 6, top + 34, INK, 3, 0);
}

void draw_sun_and_cloud(std::uint16_t cx, std::uint16_t cy, std::uint16_t size) {
  // The sun must come first: the cloud then wipes the part of it that it covers. In the other
  // order the red would lie over the cloud.
  draw_sun(static_cast<std::uint16_t>(cx - size / 3), static_cast<std::uint16_t>(cy - size / 3),
           static_cast<std::uint16_t>(size * 2 / 3));
  draw_cloud(static_cast<std::uint16_t>(cx + size / 5), static_cast<std::uint16_t>(cy + size / 6),
             static_cast<std::uint16_t>(size * 4 / 5));
}

void draw_header() {
  use_black();
  Gui_Draw_Rectangle(0, 0, WIDTH - 1, 52, INK, 1, 1);
  // PAPER as foreground clears bits in the filled band, giving light letters on black; the
  // background of 0 leaves the band around them alone.
  Gui_Draw_Str(18, 15, "KALDOR HARBOUR", &Font24, 0, PAPER);
  const char* date = "Saturday 14 June";
  Gui_Draw_Str(static_cast<std::uint16_t>(WIDTH - 18 - text_width(date, Font20)), 17, date, &Font20, 0, PAPER);
}

void draw_now() {
  draw_sun(84, 112, 40);

  use_black();
  Gui_Draw_Str(160, 70, "NOW", &Font16, 0, INK);
  // The temperature in a font of any size, on a canvas of its own over the black one.
  epd75::paint::Canvas black(blackCanvas.data(), WIDTH, HEIGHT);
  // Setting up this second canvas does not clear the buffer, so what is already drawn stays.
  // Loading throws if the font cannot be found, which main catches.
  epd75::Font::load("DejaVu Sans:bold", 72).draw(black, 154, 84, "21°C", INK);

  const std::array<const char*, 4> facts{"Feels like 19 C", "Humidity   64 %", "Wind  SW 18 km/h", "Pressure 1012 hPa"};
  for (std::size_t i = 0; i < facts.size(); ++i)
    Gui_Draw_Str(24, static_cast<std::uint16_t>(178 + i * 20), facts[i], &Font16, 0, INK);

  use_red();
  Gui_Draw_Str(220, 178, "High 24", &Font16, 0, INK);
  use_black();
  Gui_Draw_Str(220, 198, "Low  13", &Font16, 0, INK);
}

// Temperatures every two hours from 00:00, as a bar chart; the warmest bar in red.
void draw_chart() {
  // Entry i is the temperature at hour 2 * i. Values must stay above lowest and no higher than
  // highest: a bar at 10 would have no height and draw nothing, and one above 25 would rise past
  // the axis.
  constexpr std::array<int, 12> temps{13, 13, 14, 16, 19, 22, 24, 23, 21, 18, 16, 14};
  constexpr std::uint16_t left = 440, right = 780, base = 240, top = 92;
  constexpr int lowest = 10, highest = 25;

  use_black();
  Gui_Draw_Line(412, 58, 412, 256, INK, 1, 1);
  Gui_Draw_Str(left, 64, "TODAY (C)", &Font16, 0, INK);
  Gui_Draw_Line(left - 6, base, right, base, INK, 2, 0);
  Gui_Draw_Line(left - 6, top, left - 6, base, INK, 2, 0);
  for (const int t : {10, 15, 20, 25}) {
    // Scales 15 degrees onto 148 rows, multiplying before the integer division to keep precision:
    // 15 gives 240 - 740 / 15 = 191, and 25 gives 92, the top of the axis.
    const auto y = static_cast<std::uint16_t>(base - (t - lowest) * (base - top) / (highest - lowest));
    Gui_Draw_Num(416, static_cast<std::uint16_t>(y - 4), t, &Font8, 0, INK);
    Gui_Draw_Line(left - 4, y, right, y, INK, 1, 1);
  }

  // 340 / 12 rounds down to 28, so the bars start 28 apart with 4 pixels spare on each side; the
  // last one runs from 752 to 772, short of the axis end at 780.
  const std::uint16_t slot = (right - left) / temps.size();
  std::size_t warmest = 0;
  // The strict comparison keeps the first of equal maxima, so one bar at most turns red; here it
  // is index 6, the 24 at 12:00.
  for (std::size_t i = 1; i < temps.size(); ++i)
    if (temps[i] > temps[warmest]) warmest = i;
  for (std::size_t i = 0; i < temps.size(); ++i) {
    const auto x0 = static_cast<std::uint16_t>(left + i * slot + 4);
    const auto x1 = static_cast<std::uint16_t>(x0 + slot - 8);
    const auto y0 = static_cast<std::uint16_t>(base - (temps[i] - lowest) * (base - top) / (highest - lowest));
    if (i == warmest) use_red();
    Gui_Draw_Rectangle(x0, y0, x1, base - 1, INK, 1, 1);
    // Back to black for the hour label and the next bar, whichever canvas this bar used.
    use_black();
    if (i % 2 == 0) {
      // Room for two digits and the terminator; the labels run 00, 04, up to 20.
      char hour[3];
      std::snprintf(hour, sizeof hour, "%02zu", i * 2);
      Gui_Draw_Str(x0 + 3, base + 6, hour, &Font8, 0, INK);
    }
  }
}

enum class Sky { sun, sun_cloud, cloud, rain, storm };

struct Day {
  const char* name;
  Sky sky;
  int high, low;
};

void draw_forecast() {
  constexpr std::array<Day, 5> days{{{"SUN", Sky::sun, 25, 14},
                                     {"MON", Sky::sun_cloud, 22, 13},
                                     {"TUE", Sky::cloud, 19, 12},
                                     {"WED", Sky::rain, 16, 11},
                                     {"THU", Sky::storm, 15, 10}}};
  constexpr std::uint16_t top = 268, bottom = 436, boxWidth = 148, gap = 10, left = 16;

  for (std::size_t i = 0; i < days.size(); ++i) {
    const Day& d = days[i];
    // Boxes start every 158 pixels, at 16, 174, 332, 490 and 648; the last ends at 796, so a sixth
    // would not fit.
    const auto x0 = static_cast<std::uint16_t>(left + i * (boxWidth + gap));
    const auto cx = static_cast<std::uint16_t>(x0 + boxWidth / 2);
    use_black();
    Gui_Draw_Rectangle(x0, top, x0 + boxWidth, bottom, INK, 0, 2);
    Gui_Draw_Str(static_cast<std::uint16_t>(cx - text_width(d.name, Font20) / 2), top + 10, d.name, &Font20, 0, INK);

    const std::uint16_t iconY = top + 76, size = 44;
    // There is no default case, so a new Sky value needs its own case here or its box stays
    // without an icon.
    switch (d.sky) {
      case Sky::sun: draw_sun(cx, iconY, size); break;
      case Sky::sun_cloud: draw_sun_and_cloud(cx, iconY, size); break;
      case Sky::cloud: draw_cloud(cx, iconY, size); break;
      case Sky::rain: draw_rain(cx, iconY, size); break;
      case Sky::storm: draw_storm(cx, iconY, size); break;
    }

    char high[8], low[8];
    std::snprintf(high, sizeof high, "%d", d.high);
    std::snprintf(low, sizeof low, "%d", d.low);
    const auto y = static_cast<std::uint16_t>(bottom - 34);
    // The icons return with either canvas selected, so the colour is chosen afresh here. The high
    // ends 10 pixels left of the centre and the low starts 10 right of it, whatever their digit
    // counts.
    use_red();
    Gui_Draw_Str(static_cast<std::uint16_t>(cx - 10 - text_width(high, Font20)), y, high, &Font20, 0, INK);
    use_black();
    Gui_Draw_Str(cx - Font20.width / 2, y, "/", &Font20, 0, INK);
    Gui_Draw_Str(cx + 10, y, low, &Font20, 0, INK);
  }
}

void draw_footer() {
  use_black();
  Gui_Draw_Str(16, 452, "Updated 06:00   Station KH-1   Next update 06:30", &Font12, 0, INK);
  // A red label with the words cut out: the paper shows through.
  use_red();
  const char* warning = "STORM WARNING THU";
  // The 16 extra pixels are 8 of padding on each side of the words, which is why the text starts
  // at x0 + 8.
  const std::uint16_t x1 = WIDTH - 16, x0 = static_cast<std::uint16_t>(x1 - text_width(warning, Font16) - 16);
  Gui_Draw_Rectangle(x0, 444, x1, 472, INK, 1, 1);
  Gui_Draw_Str(x0 + 8, 450, warning, &Font16, 0, PAPER);
}

}  // namespace

int main() {
  // Leaves the black canvas selected, so the first clear goes to it and the second, after use_red,
  // to the other.
  Image_Init(blackCanvas.data(), WIDTH, HEIGHT, 0, 0);
  Gui_Clear(PAPER);
  use_red();
  Gui_Clear(PAPER);

  // Everything is drawn before the panel is touched, so a missing font ends the program with the
  // panel's previous picture unchanged.
  try {
    draw_header();
    draw_now();
    draw_chart();
    draw_forecast();
    draw_footer();
  } catch (const std::exception& e) {  // a font that is not there (fonts-dejavu-core)
    std::fprintf(stderr, "weather-station: %s\n", e.what());
    return 1;
  }

  EPD_GPIO_Init();
  EPD_Init();
  // The black canvas goes first and the red one second; swapping them would swap the inks.
  EPD_WhiteScreen_ALL(blackCanvas.data(), redCanvas.data());
  EPD_DeepSleep();
  std::puts("weather-station: screen shown, panel asleep");
  return 0;
}
