// The names of the options' values, one table a type beside the types: the
// words the tools and the service's requests take ("floyd-steinberg",
// "bwr"), the names Python's enums give them ("floyd_steinberg",
// "black_white_red") and what each means, for help texts and docstrings.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "epd75/care.h"
#include "epd75/frame.h"
#include "epd75/panel.h"
#include "epd75/picture.h"

namespace epd75 {

template <typename T>
struct Name {
  std::string_view word;        // on a command line, in a request
  std::string_view identifier;  // in Python; a literal, so its data() ends in a zero
  T value;
  std::string_view doc = {};  // what it means, where a word alone does not say
};

inline constexpr Name<Color> kColorNames[] = {
    {"white", "white", Color::white},
    {"black", "black", Color::black},
    {"red", "red", Color::red},
};

inline constexpr Name<Mode> kModeNames[] = {
    {"full", "full", Mode::full, "three colours, about 17 s"},
    {"fast", "fast", Mode::fast, "black and white, about 6 s; red shows as white"},
};

inline constexpr Name<Fit> kFitNames[] = {
    {"contain", "contain", Fit::contain, "the whole picture, scaled to fit, centred on the background"},
    {"cover", "cover", Fit::cover, "the panel filled, scaled to cover, centred and cropped"},
    {"stretch", "stretch", Fit::stretch, "scaled to 800 x 480, proportions ignored"},
};

inline constexpr Name<Dither> kDitherNames[] = {
    {"floyd-steinberg", "floyd_steinberg", Dither::floyd_steinberg},
    {"atkinson", "atkinson", Dither::atkinson},
    {"ordered", "ordered", Dither::ordered},
    {"none", "none", Dither::none},
};

inline constexpr Name<Palette> kPaletteNames[] = {
    {"bwr", "black_white_red", Palette::black_white_red},
    {"bw", "black_white", Palette::black_white, "no red: for partial refreshes"},
};

inline constexpr Name<Red> kRedNames[] = {
    {"none", "none", Red::none, "no red at all, as the black-and-white palette"},
    {"less", "less", Red::less},
    {"normal", "normal", Red::normal},
    {"more", "more", Red::more},
};

// Clockwise quarter turns, in degrees (ImportOptions::rotation).
inline constexpr Name<int> kRotationNames[] = {
    {"0", "0", 0},
    {"90", "90", 90},
    {"180", "180", 180},
    {"270", "270", 270},
};

inline constexpr Name<Border> kBorderNames[] = {
    {"white", "white", Border::white},
    {"black", "black", Border::black},
    {"red", "red", Border::red},
    {"floating", "floating", Border::floating},
};

inline constexpr Name<IntervalRule> kIntervalRuleNames[] = {
    {"wait", "wait", IntervalRule::wait},
    {"warn", "warn", IntervalRule::warn},
    {"refuse", "refuse", IntervalRule::refuse},
};

// The value `word` names in `names`, or none.
template <typename T, std::size_t N>
constexpr std::optional<T> named(const Name<T> (&names)[N], std::string_view word) {
  for (const Name<T>& name : names)
    if (name.word == word) return name.value;
  return std::nullopt;
}

// The word of `value` in `names` (empty for none).
template <typename T, std::size_t N>
constexpr std::string_view word_of(const Name<T> (&names)[N], T value) {
  for (const Name<T>& name : names)
    if (name.value == value) return name.word;
  return {};
}

// The words, as a list in a message: "contain, cover, stretch", or with
// another separator ("contain|cover|stretch").
template <typename T, std::size_t N>
std::string words(const Name<T> (&names)[N], std::string_view separator = ", ") {
  std::string out;
  for (const Name<T>& name : names) {
    if (!out.empty()) out += separator;
    out += name.word;
  }
  return out;
}

}  // namespace epd75
