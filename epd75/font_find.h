// Fonts by name: the font file fontconfig gives for a name such as
// "DejaVu Sans", "DejaVu Sans:bold" or "monospace". The text layer's own
// (text.h).
#pragma once

#include <filesystem>
#include <string_view>

namespace epd75::text_detail {

// The font the project draws with where none is named, and where it lies on
// a Debian system (fonts-dejavu-core), for a system without fontconfig's
// configuration.
inline constexpr std::string_view kDefaultFamily = "DejaVu Sans";
inline constexpr std::string_view kDefaultFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct FoundFont {
  std::filesystem::path file;
  int index = 0;  // the face in the file (a font collection holds several)
};

// Whether a font's name or path is a path: it holds a '/' or ends in a font
// file's extension (".ttf", ".otf", ".pcf.gz", ...).
bool names_a_file(std::string_view name_or_path);

// The file of the font named `name` in fontconfig's syntax (family, then
// ':' and properties). The family fontconfig finds must be the one named,
// or the name a generic one ("sans-serif", "serif", "monospace", ...):
// fontconfig offers some font for any name, which is no font found.
// Without a fontconfig configuration on the system, kDefaultFamily is
// still found at kDefaultFontFile. Throws epd75::Error naming the font.
FoundFont find_font(std::string_view name);

}  // namespace epd75::text_detail
