// epd-image: converts pictures to the panel's frame planes and clock
// glyphs as C++ arrays, and renders such arrays back to PNG for previews.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "epd75/names.h"
#include "epd75/picture.h"
#include "pngio/pngio.h"
#include "tools/args.h"
#include "tools/epd-image/convert.h"

namespace {

namespace fs = std::filesystem;

// Exit statuses, as every tool of the project has them.
constexpr int kExitOutput = 1;  // the output could not be written
constexpr int kExitUsage = 2;   // a wrong command line, or input that cannot be read
using epd75::image::Array;
using epd75::image::Indexed;

// Printed as it stands. The limits and defaults in it, such as 0 to 256 and 128, are typed by
// hand, so a change in parse() or to kDefaultThreshold has to be repeated here.
constexpr std::string_view kHelp = R"(usage:
  epd-image --bw [--dither | --threshold N] [IMPORT...] IN.png --name NAME -o OUT.cpp
  epd-image --bwr [--dither] [--black-under-red] [IMPORT...] IN.png
            [--black-name NAME] [--red-name NAME] -o OUT.cpp
  epd-image --glyphs N [--threshold N] IN.png --name NAME -o OUT.cpp
  epd-image --preview bw|red|bwr|glyphs IN.cpp|IN.bin [--name NAME]
            [--black-name NAME --red-name NAME] -o OUT.png

Converts an 800 x 480 PNG, JPEG or WebP into frame planes (100 bytes a row,
the leftmost pixel in the most significant bit) written as C++ arrays, a strip
of 48 x 104 clock glyphs into the glyph format, and such arrays back into a
PNG.
With any of the IMPORT options, --bw and --bwr take a PNG, JPEG or WebP of
any size (JPEG without a limit, PNG and WebP up to 50 million pixels)
through the picture import: fitted, rotated, and mapped to the inks by
lightness and chroma, so that greys never turn red.

  --bw             one plane, 1 = black: black where the luminance is below
                   the threshold (default 128)
  --threshold N    the luminance threshold, 0 to 256 (--bw, --glyphs)
  --dither         Floyd-Steinberg dithering instead of a threshold
  --bwr            every pixel becomes white, black or red (the nearest of
                   the three); writes the black plane (1 = black) and the red
                   plane (1 = red) under the names given. With only
                   --red-name, pixels become white or red and only the red
                   plane is written; with only --black-name, white or black
  --black-under-red  also set the black plane under red pixels (red shows
                   over black, so the screen is the same)

IMPORT options (--bw, --bwr):
  --fit contain|cover|stretch   the whole picture on the background (the
                   default), the panel filled and the picture cropped, or
                   scaled to 800 x 480 regardless of its proportions
  --background white|black|red  around a contained picture and under
                   transparency (default white)
  --rotate 0|90|180|270         turned clockwise before fitting
  --dither KIND    floyd-steinberg (what --dither alone means here), atkinson,
                   ordered (Bayer 8 x 8) or none (the default without --dither)
  --red none|less|normal|more   how much of warm colours (reds, oranges,
                   yellows) becomes red ink (default normal; none: no red)
  --glyphs N       IN.png is N glyphs side by side (48 N x 104 pixels): one
                   array of N x 624 bytes, ink (dark pixels) as 0 bits on a
                   background of 1 bits
  --name NAME      the array's name (--bw, --glyphs; selects one in --preview)
  --preview KIND   renders an array from a C++ file written by this tool, or a
                   raw .bin of its bytes, to PNG in white, black and red:
                   bw (1 = black), red (1 = red), bwr (black plane, then red
                   plane: the first two arrays, or those named), glyphs
  -o, --output F   the file to write; written only when all went well
  -h, --help       this text
  --version        the version

Options take their value after a blank or after '=' (--fit cover, --fit=cover;
--dither atkinson, --dither=atkinson). Exit status: 0 done; 1 the output could
not be written; 2 a wrong command line, or a picture or array that cannot be
read (missing, not a picture, the wrong size).

examples:
  epd-image --bw --dither landscape.png --name gImage_1 -o landscape.cpp
  epd-image --bwr --dither poster.png --black-name gImage_BW1 --red-name gImage_RW1 -o poster.cpp
  epd-image --bwr basemap.png --red-name gImage_basemap -o basemap.cpp
  epd-image --bwr --fit cover --dither atkinson photo.jpg --black-name B --red-name R -o photo.cpp
  epd-image --bwr --dither --red less sunset.webp --black-name B --red-name R -o sunset.cpp
  epd-image --glyphs 10 digits.png --name Num -o digits.cpp
  epd-image --preview bwr poster.cpp -o poster-preview.png
)";

// Bad options: reported with a pointer to --help, exit status 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A failure whose message already names the file.
struct NamedError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The output could not be written: exit status 1 (a wrong command line or
// input that cannot be read is 2).
struct OutputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// --help: the usage text goes to standard output, exit status 0; --version likewise.
struct HelpRequested {};
// Neither type derives from std::exception, so run() has to catch both: no handler in main()
// would.
struct VersionRequested {};

// `none` means that no mode option has been seen. parse() refuses it at the end, so the functions
// that run afterwards find one of the other four.
enum class Mode { none, bw, bwr, glyphs, preview };

// Filled by parse() and only read afterwards. An empty string means "not given", which works
// because parse() refuses empty file names and is_identifier() refuses empty array names.
struct Options {
  Mode mode = Mode::none;
  bool import = false;  // an import option was given: any size, the import's mapping
  // The palette in here does not come from an option: imported() derives it from the plane names.
  epd75::ImportOptions import_options;
  // Kept apart from `dither`, so that parse() can tell the bare switch from a named kind and
  // refuse the two together.
  std::optional<epd75::Dither> dither_kind;  // --dither=KIND
  std::string preview_kind;
  // Optional because 0 is a valid threshold; converted() fills in the default.
  std::optional<int> threshold;
  bool dither = false;
  bool black_under_red = false;
  // Stays 0 except with --glyphs, where it is 1 to 1000.
  int glyph_count = 0;
  std::string input;
  std::string output;
  std::string name;
  std::string black_name;
  std::string red_name;
  // Ends up in a comment at the top of the generated source.
  std::string command;  // the command line, paths shown by file name
};

// The whole text must be the number: "12px" stops before the end and fails, as do an empty text, a
// leading '+' and a value beyond int. Both limits are allowed values.
int parse_int(const std::string& option, const std::string& text, int low, int high) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    throw UsageError(option + " takes a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
                     ", got '" + text + "'");
  }
  return value;
}

// An argument as a shell would need it, with control characters shown as '?'.
std::string quoted(std::string arg) {
  // The result goes into a `//` line of the generated source, where a line break in a file name
  // would end the comment and turn the rest into code. The cast keeps bytes from 0x80 up, as in
  // UTF-8 names, from counting as negative and being replaced.
  for (char& c : arg) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  // An empty argument is not plain, because without quotes it would vanish from the command.
  const bool plain =
      !arg.empty() && arg.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_./=+,:-") ==
                          std::string::npos;
  if (plain) return arg;
  std::string out = "'";
  // A quote cannot be escaped inside single quotes, so it closes them, adds \' and opens them
  // again: it's becomes 'it'\''s'.
  for (char c : arg) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// One of a few words; anything else is a usage error listing them.
template <class T, std::size_t N>
T choice(const std::string& option, const std::string& text, const epd75::Name<T> (&names)[N]) {
  // One table serves both the lookup and the list in the message, so the two cannot disagree.
  if (const std::optional<T> named = epd75::named(names, text)) return *named;
  throw UsageError(option + " takes " + epd75::words(names) + ", got '" + text + "'");
}

// Repeating the same mode is refused too, so --bw --bw fails.
void set_mode(Options& o, Mode mode) {
  if (o.mode != Mode::none) throw UsageError("give only one of --bw, --bwr, --glyphs and --preview");
  o.mode = mode;
}

// Lets parse() decide whether the word after --dither is its value or an argument of its own.
bool is_dither_kind(const std::string& word) { return epd75::named(epd75::kDitherNames, word).has_value(); }

// Reads the arguments in one pass, then checks how they combine. `shown` grows alongside as the
// command to be printed, so a branch that accepts an option must also push it there. A problem
// throws UsageError at once, so only the first one found is reported.
Options parse(int argc, char** argv) {
  Options o;
  std::vector<std::string> shown{"epd-image"};
  // Options take their value after a blank or after '=' (--fit cover, --fit=cover).
  const std::vector<std::string> raw(argv + 1, argv + argc);
  // Has to look at the unsplit arguments: once split, --dither=foo and --dither foo are the same,
  // and a misspelt kind would be taken for the input file.
  for (const std::string& arg : raw) {
    // --dither alone is a switch: --dither=KIND must name a kind.
    if (arg.starts_with("--dither=")) choice("--dither", arg.substr(9), epd75::kDitherNames);
  }
  // From here on both spellings are alike, so --fit=cover also appears as "--fit cover" in the
  // recorded command.
  const std::vector<std::string> args = epd75::tools::split_equals(raw);
  const auto count = static_cast<int>(args.size());
  for (int i = 0; i < count; ++i) {
    const std::string arg = args[static_cast<std::size_t>(i)];
    // Advances the loop's own index, so the value is not read again as an argument. It records the
    // option but not the value; the caller adds that once it is checked, quoted or cut to a file
    // name. The next argument is taken whatever it looks like, even with a leading dash.
    auto value = [&]() -> std::string {
      if (i + 1 >= count) throw UsageError(arg + " needs a value");
      shown.push_back(quoted(arg));
      return args[static_cast<std::size_t>(++i)];
    };
    auto name_value = [&](std::string& into) {
      into = value();
      // The name is written into the source as it is, so anything but an identifier would give a
      // file that does not compile.
      if (!epd75::image::is_identifier(into)) throw UsageError(arg + ": '" + into + "' is not a C++ name");
      shown.push_back(quoted(into));
    };
    if (arg == "-h" || arg == "--help") {
      // Thrown at once, so arguments after --help are not interpreted, while a mistake before it
      // is still reported as an error.
      throw HelpRequested{};
    } else if (arg == "--version") {
      throw VersionRequested{};
    } else if (arg == "--bw") {
      set_mode(o, Mode::bw);
      shown.push_back(arg);
    } else if (arg == "--bwr") {
      set_mode(o, Mode::bwr);
      shown.push_back(arg);
    } else if (arg == "--glyphs") {
      set_mode(o, Mode::glyphs);
      const std::string text = value();
      // The upper limit keeps the expected strip within 48 * 1000 = 48000 pixels of width.
      o.glyph_count = parse_int(arg, text, 1, 1000);
      shown.push_back(text);
    } else if (arg == "--preview") {
      set_mode(o, Mode::preview);
      o.preview_kind = value();
      if (o.preview_kind != "bw" && o.preview_kind != "red" && o.preview_kind != "bwr" && o.preview_kind != "glyphs") {
        throw UsageError("--preview takes bw, red, bwr or glyphs, got '" + o.preview_kind + "'");
      }
      shown.push_back(o.preview_kind);
    } else if (arg == "--threshold") {
      if (o.threshold) throw UsageError("--threshold given twice");
      const std::string text = value();
      o.threshold = parse_int(arg, text, 0, 256);
      shown.push_back(text);
    } else if (arg == "--dither" && i + 1 < count && is_dither_kind(args[static_cast<std::size_t>(i) + 1])) {
      // --dither KIND (or --dither=KIND): the import's dithering.
      o.import = true;
      // Naming a kind switches to the picture import even without another import option, unlike
      // the bare switch below.
      const std::string text = value();
      o.dither_kind = choice(arg, text, epd75::kDitherNames);
      shown.push_back(text);
    } else if (arg == "--dither") {
      // The next word, if there is one, is not a kind and stays in place: in `--dither in.png` it
      // becomes the input. An input file that is itself called atkinson has to be written another
      // way here, such as ./atkinson.
      o.dither = true;
      shown.push_back(arg);
    } else if (arg == "--fit") {
      // Giving the option is enough to switch to the import, even with its default value: --fit
      // contain takes a picture of any size, while plain --bw needs 800 x 480.
      o.import = true;
      const std::string text = value();
      o.import_options.fit = choice(arg, text, epd75::kFitNames);
      shown.push_back(text);
    } else if (arg == "--background") {
      o.import = true;
      const std::string text = value();
      o.import_options.background = choice(arg, text, epd75::kColorNames);
      shown.push_back(text);
    } else if (arg == "--rotate") {
      o.import = true;
      const std::string text = value();
      o.import_options.rotation = choice(arg, text, epd75::kRotationNames);
      shown.push_back(text);
    } else if (arg == "--red") {
      o.import = true;
      const std::string text = value();
      o.import_options.red = choice(arg, text, epd75::kRedNames);
      shown.push_back(text);
    } else if (arg == "--black-under-red") {
      o.black_under_red = true;
      shown.push_back(arg);
    } else if (arg == "--name") {
      name_value(o.name);
    } else if (arg == "--black-name") {
      name_value(o.black_name);
    } else if (arg == "--red-name") {
      name_value(o.red_name);
    } else if (arg == "-o" || arg == "--output") {
      if (!o.output.empty()) throw UsageError(arg + " given twice");
      o.output = value();
      if (o.output.empty()) throw UsageError(arg + " needs a file name");
      // Only the file name is recorded, so the generated text does not depend on the folders in
      // the path.
      shown.push_back(quoted(fs::path(o.output).filename().string()));
    } else if (arg.size() > 1 && arg[0] == '-') {
      throw UsageError("unknown option '" + arg + "'");
    } else {
      // A lone "-" also ends up here and is kept as the input's name, because the branch above
      // wants more than one character.
      if (!o.input.empty()) throw UsageError("more than one input file ('" + o.input + "', '" + arg + "')");
      if (arg.empty()) throw UsageError("the input file name is empty");
      o.input = arg;
      shown.push_back(quoted(fs::path(arg).filename().string()));
    }
  }

  // The checks from here on see the finished options, so the order of the arguments makes no
  // difference to them.
  if (o.mode == Mode::none) throw UsageError("give one of --bw, --bwr, --glyphs or --preview");
  if (o.input.empty()) throw UsageError("no input file");
  if (o.output.empty()) throw UsageError("no output file (-o)");
  if (o.dither && o.threshold) throw UsageError("--dither and --threshold exclude each other");
  if (o.dither && (o.mode == Mode::glyphs || o.mode == Mode::preview))
    throw UsageError("--dither applies to --bw and --bwr only");
  if (o.threshold && o.mode != Mode::bw && o.mode != Mode::glyphs)
    throw UsageError("--threshold applies to --bw and --glyphs only");
  if (o.black_under_red && o.mode != Mode::bwr) throw UsageError("--black-under-red applies to --bwr only");
  if (o.import && o.mode != Mode::bw && o.mode != Mode::bwr)
    throw UsageError("--fit, --background, --rotate, --dither KIND and --red apply to --bw and --bwr only");
  if (o.import && o.threshold) throw UsageError("--threshold does not apply with the import options");
  if (o.dither && o.dither_kind) throw UsageError("give --dither or --dither KIND, not both");
  // With another import option the bare --dither means floyd_steinberg, and without any --dither
  // it is none. The exact-size path goes by o.dither and does not read this field.
  o.import_options.dither = o.dither_kind.value_or(o.dither ? epd75::Dither::floyd_steinberg : epd75::Dither::none);
  // In this mode imported() writes the black plane first under black_name, so without it the
  // source would hold an array with no name.
  if (o.import && o.mode == Mode::bwr && o.black_name.empty())
    throw UsageError("with the import options --bwr writes the black plane or both (--black-name)");
  // The first test is needed because two names that were not given are equal as well.
  if (!o.black_name.empty() && o.black_name == o.red_name)
    throw UsageError("--black-name and --red-name are both '" + o.black_name + "'");
  const bool named = !o.name.empty();
  const bool layer_named = !o.black_name.empty() || !o.red_name.empty();
  switch (o.mode) {
    case Mode::bw:
    case Mode::glyphs:
      if (!named) throw UsageError("the array needs a name (--name)");
      if (layer_named) throw UsageError("--black-name and --red-name apply to --bwr and --preview only");
      break;
    case Mode::bwr:
      if (named) throw UsageError("--bwr names its planes with --black-name and --red-name");
      if (!layer_named) throw UsageError("--bwr needs --black-name, --red-name or both");
      if (o.black_under_red && (o.black_name.empty() || o.red_name.empty())) {
        throw UsageError("--black-under-red needs both planes (--black-name and --red-name)");
      }
      break;
    case Mode::preview:
      if (o.preview_kind == "bwr") {
        if (named) throw UsageError("--preview bwr selects its arrays with --black-name and --red-name");
        // True when exactly one of the two names is given.
        if (o.black_name.empty() != o.red_name.empty())
          throw UsageError("--preview bwr needs both --black-name and --red-name, or neither");
      } else if (layer_named) {
        throw UsageError("--preview " + o.preview_kind + " selects its array with --name");
      }
      break;
    // Not reached, since a missing mode was refused above; it completes the switch over the enum.
    case Mode::none: break;
  }
  for (std::size_t i = 0; i < shown.size(); ++i) o.command += (i ? " " : "") + shown[i];
  return o;
}

// Sources and raw planes for previews are small; more than this is refused unread.
constexpr std::size_t kMaxPreviewInput = std::size_t{16} << 20;

std::vector<std::uint8_t> read_bytes(const std::string& path) {
  // run() puts the input's path in front of an image::Error. The reader's messages already contain
  // it, so they change to a type that run() passes on as it is.
  try {
    return epd75::png::read_file(path, {}, kMaxPreviewInput);
  } catch (const epd75::png::Error& e) {
    throw NamedError(e.what());
  }
}

// The input picture of the exact-size conversions, its size checked from the
// header before any pixel is decoded.
epd75::png::Rgba read_input(const Options& o) {
  // The expected size follows from the mode: --glyphs 10 wants 480 x 104, --bw and --bwr want a
  // whole frame.
  const auto require = [&](int width, int height) {
    if (o.mode == Mode::glyphs) {
      epd75::image::require_size(width, height, epd75::image::kGlyphWidth * o.glyph_count, epd75::image::kGlyphHeight);
    } else {
      epd75::image::require_size(width, height, epd75::image::kFrameWidth, epd75::image::kFrameHeight);
    }
  };
  epd75::Picture picture = epd75::read_picture(o.input, require);
  return {picture.width, picture.height, std::move(picture.rgba)};
}

// The planes of the picture import, as arrays: the file decoded a row at a
// time straight into the import.
std::vector<Array> imported(const Options& o) {
  epd75::ImportOptions options = o.import_options;
  // Red ink is offered only when a red plane will be written. Otherwise a pixel mapped to red
  // would be in neither plane and show as white.
  const bool three = o.mode == Mode::bwr && !o.red_name.empty();
  options.palette = three ? epd75::Palette::black_white_red : epd75::Palette::black_white;
  const epd75::Frame frame = epd75::import_file(o.input, options);
  const std::string plane = "800 x 480 frame plane, ";
  std::vector<std::uint8_t> black(frame.black_plane().begin(), frame.black_plane().end());
  const std::vector<std::uint8_t> red(frame.red_plane().begin(), frame.red_plane().end());
  if (o.black_under_red) {
    // Both planes have the same layout, so whole bytes can be combined: black 0x10 and red 0x81
    // give 0x91. parse() allows the option only when both planes are named.
    for (std::size_t i = 0; i < black.size(); ++i) black[i] |= red[i];
  }
  std::vector<Array> arrays{{o.mode == Mode::bw ? o.name : o.black_name, plane + "1 = black", std::move(black)}};
  // Red comes second, the order in which --preview bwr takes two arrays without names.
  if (three) arrays.push_back({o.red_name, plane + "1 = red", red});
  return arrays;
}

// The arrays of an exact-size conversion.
std::vector<Array> converted(const Options& o, const epd75::png::Rgba& image) {
  std::vector<Array> arrays;
  const std::string plane = "800 x 480 frame plane, ";
  if (o.mode == Mode::bw) {
    // read_input() has checked the size already; here the test backs the label, which states 800 x
    // 480 as a fact.
    epd75::image::require_size(image, epd75::image::kFrameWidth, epd75::image::kFrameHeight);
    const Indexed picture = o.dither
                                ? epd75::image::dither_gray(image)
                                : epd75::image::threshold(image, o.threshold.value_or(epd75::image::kDefaultThreshold));
    arrays.push_back({o.name, plane + "1 = black", epd75::image::pack(picture, 1)});
  } else if (o.mode == Mode::bwr) {
    epd75::image::require_size(image, epd75::image::kFrameWidth, epd75::image::kFrameHeight);
    // Palette index 0 white, 1 black, 2 red; a single plane only offers its own ink.
    std::vector<epd75::png::Rgb> palette{epd75::image::kWhite, epd75::image::kBlack, epd75::image::kRed};
    // The ink without a plane is overwritten with white and not removed, so red stays index 2 and
    // the palette keeps three entries. Of equal colours the first wins in quantise(), so the
    // overwritten index does not come out.
    if (o.black_name.empty()) palette[1] = epd75::image::kWhite;
    if (o.red_name.empty()) palette[2] = epd75::image::kWhite;
    Indexed picture = epd75::image::quantise(image, palette, o.dither);
    // The red plane has to be packed first: --black-under-red rewrites index 2 to 1 below, after
    // which no red pixel is left to find.
    if (!o.red_name.empty()) arrays.push_back({o.red_name, plane + "1 = red", epd75::image::pack(picture, 2)});
    if (!o.black_name.empty()) {
      if (o.black_under_red) {
        for (std::uint8_t& v : picture.index) v = v == 2 ? 1 : v;
      }
      // Inserted in front, so the black plane comes first in the file although it is made last.
      arrays.insert(arrays.begin(), {o.black_name, plane + "1 = black", epd75::image::pack(picture, 1)});
    }
  } else {
    epd75::image::require_size(image, epd75::image::kGlyphWidth * o.glyph_count, epd75::image::kGlyphHeight);
    // Dark pixels become index 1, the form that pack_glyphs() turns into 0 bits.
    const Indexed strip = epd75::image::threshold(image, o.threshold.value_or(epd75::image::kDefaultThreshold));
    arrays.push_back({o.name,
                      std::to_string(o.glyph_count) + (o.glyph_count == 1 ? " glyph" : " glyphs") +
                          " of 48 x 104, 624 bytes each, ink as 0 bits",
                      epd75::image::pack_glyphs(strip)});
  }
  return arrays;
}

std::string convert(const Options& o) {
  // The import reads the file itself, so read_input() runs for the exact-size path only.
  const std::vector<Array> arrays = o.import ? imported(o) : converted(o, read_input(o));
  const std::vector<std::string> header{
      "Generated by epd-image; edit the source picture and regenerate, not this file.",
      "Command: " + o.command,
      "Source: " + fs::path(o.input).filename().string(),
  };
  return epd75::image::to_source(header, arrays);
}

// The arrays a preview renders, from a .bin file or a C++ source.
std::vector<std::vector<std::uint8_t>> preview_input(const Options& o) {
  const std::vector<std::uint8_t> bytes = read_bytes(o.input);
  const bool bwr = o.preview_kind == "bwr";
  // A file with another extension is parsed as C++ source. The comparison is case-sensitive, so
  // ".BIN" counts as source too.
  if (fs::path(o.input).extension() == ".bin") {
    // Testing black_name covers red_name as well: parse() lets the two through only as a pair, and
    // only for bwr.
    if (!o.name.empty() || !o.black_name.empty())
      throw UsageError("a .bin file holds no names; drop --name, --black-name and --red-name");
    // The length is not tested here; unpack() and unpack_glyphs() refuse a wrong one.
    if (!bwr) return {bytes};
    if (bytes.size() != 2 * epd75::image::kFrameBytes) {
      throw epd75::image::Error("expected 96000 bytes (black plane, then red plane), got " +
                                std::to_string(bytes.size()));
    }
    // Nothing in the file marks the border between the planes, only the count: bytes 0 to 47999
    // are black, the next 48000 red.
    const auto mid = bytes.begin() + static_cast<std::ptrdiff_t>(epd75::image::kFrameBytes);
    return {std::vector<std::uint8_t>(bytes.begin(), mid), std::vector<std::uint8_t>(mid, bytes.end())};
  }
  const std::vector<Array> arrays =
      epd75::image::parse_source(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // Gives a copy of the first array with that name, so the result does not depend on `arrays`
  // staying alive.
  auto find = [&](const std::string& name) {
    for (const Array& a : arrays) {
      if (a.name == name) return a.bytes;
    }
    throw epd75::image::Error("no array named " + name);
  };
  const std::size_t wanted = bwr ? 2 : 1;
  // red_name needs no test, because parse() refuses one name without the other.
  if (bwr && !o.black_name.empty()) return {find(o.black_name), find(o.red_name)};
  if (!bwr && !o.name.empty()) return {find(o.name)};
  // Without names the count has to match exactly, so a source with three arrays is refused for bwr
  // and the message points to the options that select.
  if (arrays.size() != wanted) {
    throw epd75::image::Error("holds " + std::to_string(arrays.size()) + " arrays, expected " + std::to_string(wanted) +
                              (bwr ? " (name them with --black-name and --red-name)" : " (name one with --name)"));
  }
  std::vector<std::vector<std::uint8_t>> out;
  out.reserve(arrays.size());
  for (const Array& a : arrays) out.push_back(a.bytes);
  return out;
}

// Rebuilds palette indices from the bits and leaves the colours to the PNG encoder: 0 is white, 1
// black and 2 red, the same numbering as in converted().
std::vector<std::uint8_t> preview(const Options& o) {
  const auto planes = preview_input(o);
  static constexpr std::array<epd75::png::Rgb, 3> kPalette{epd75::image::kWhite, epd75::image::kBlack,
                                                           epd75::image::kRed};
  Indexed picture;
  if (o.preview_kind == "glyphs") {
    picture = epd75::image::unpack_glyphs(planes[0]);
  } else {
    // A lone red plane unpacks straight to index 2; the black plane and the first plane of bwr use
    // 1.
    const std::uint8_t ink = o.preview_kind == "red" ? 2 : 1;
    picture = epd75::image::unpack(planes[0], epd75::image::kFrameWidth, epd75::image::kFrameHeight, ink, 0);
    if (planes.size() == 2) {  // red shows over black
      const Indexed red = epd75::image::unpack(planes[1], epd75::image::kFrameWidth, epd75::image::kFrameHeight, 2, 0);
      // Only pixels set in the red plane change, so red covers black where both are set and black
      // stays elsewhere. Planes made with --black-under-red therefore look the same as without it.
      for (std::size_t i = 0; i < red.index.size(); ++i) {
        if (red.index[i] == 2) picture.index[i] = 2;
      }
    }
  }
  return epd75::png::encode_indexed(picture.width, picture.height, picture.index, kPalette);
}

// Parses, converts in memory and writes last, so a failed conversion leaves an existing output
// untouched. On the way it sorts failures into the types by which main() picks the exit status.
int run(int argc, char** argv) {
  Options o;
  try {
    o = parse(argc, argv);
  } catch (const HelpRequested&) {
    std::cout << kHelp;
    return 0;
  } catch (const VersionRequested&) {
    std::cout << "epd-image " << EPD75_VERSION << "\n";
    return 0;
  }
  std::error_code ec;
  // Compares the files themselves and not their spelling, so a.png and ./a.png count as the same,
  // and so does a link. The form with `ec` reports a file that does not exist, as the output often
  // does not yet, without throwing.
  if (fs::equivalent(o.input, o.output, ec)) {
    throw UsageError("the input and the output are the same file ('" + o.input + "', '" + o.output + "')");
  }
  std::vector<std::uint8_t> out;
  try {
    if (o.mode == Mode::preview) {
      out = preview(o);
    } else {
      const std::string text = convert(o);
      out.assign(text.begin(), text.end());
    }
  } catch (const NamedError&) {
    throw;
  } catch (const epd75::Error&) {
    throw;  // already names the file
  } catch (const epd75::image::Error& e) {
    // The conversion functions do not know the file, so its path is added here, as in "in.png:
    // expected 480 x 104, got 96 x 104". A UsageError from preview_input() matches none of these
    // handlers and passes through unchanged.
    throw epd75::image::Error(o.input + ": " + e.what());
  }
  try {
    epd75::png::write_file_atomic(o.output, out);
  } catch (const epd75::png::Error& e) {
    // A failed write gets a type of its own, because it alone ends with exit status 1.
    throw OutputError(e.what());
  }
  return 0;
}

}  // namespace

// UsageError and OutputError derive from std::runtime_error, so their handlers must stand before
// the general one. Otherwise a failed write would exit with 2, and a usage error would lose its
// pointer to --help.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const UsageError& e) {
    std::cerr << "epd-image: " << e.what() << " (see epd-image --help)\n";
    return kExitUsage;
  } catch (const OutputError& e) {
    std::cerr << "epd-image: " << e.what() << "\n";
    return kExitOutput;
  } catch (const std::exception& e) {
    std::cerr << "epd-image: " << e.what() << "\n";
    return kExitUsage;
  }
}
