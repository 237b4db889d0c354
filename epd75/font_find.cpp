/*
 * Turns a font name into a font file and face index by asking fontconfig, and tells names from
 * paths by their spelling alone. A lookup parses the name, notes the families asked for, lets
 * fontconfig substitute and match, and accepts the match only where a family agrees, a generic
 * kind was asked for or no family was named. Lookups share one configuration and hold its lock
 * throughout the exchange. Where no match is accepted, the default family is tried at its fixed
 * path before an error is thrown.
 */
#include "epd75/font_find.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "epd75/frame.h"

namespace epd75::text_detail {
namespace {

// Names that stand for a kind of font rather than one family.
constexpr std::array<std::string_view, 10> kGenericFamilies = {"sans-serif", "sans",    "serif",   "monospace", "mono",
                                                               "system-ui",  "cursive", "fantasy", "emoji",     "math"};

// Kept in lower case: ends_with_folded lowers only the text it is given, so an ending with a
// capital here would match nothing.
constexpr std::array<std::string_view, 14> kFontFileEndings = {".ttf",   ".otf",   ".ttc",    ".otc", ".pfa",
                                                               ".pfb",   ".pcf",   ".pcf.gz", ".bdf", ".woff",
                                                               ".woff2", ".dfont", ".fon",    ".fnt"};

// Changes ASCII letters only, whatever the locale; the bytes of UTF-8 letters beyond ASCII pass
// through unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Family names as fontconfig compares them: without case or blanks.
std::string folded(std::string_view name) {
  std::string out;
  for (const char c : name)
    if (c != ' ') out += lower(c);
  return out;
}

bool ends_with_folded(std::string_view text, std::string_view ending) {
  // Without this check, a text shorter than the ending would have the comparison start before its
  // first character.
  if (text.size() < ending.size()) return false;
  return std::equal(ending.begin(), ending.end(), text.end() - static_cast<std::ptrdiff_t>(ending.size()),
                    [](char a, char b) { return a == lower(b); });
}

std::vector<std::string> families_of(FcPattern* pattern) {
  std::vector<std::string> families;
  FcChar8* family = nullptr;
  // Asking for a value past the last gives something other than a match, which ends the loop. The
  // strings belong to the pattern, so they are copied out.
  for (int i = 0; FcPatternGetString(pattern, FC_FAMILY, i, &family) == FcResultMatch; ++i)
    families.emplace_back(reinterpret_cast<const char*>(family));
  return families;
}

struct PatternFree {
  void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using Pattern = std::unique_ptr<FcPattern, PatternFree>;

// A fontconfig configuration of the lookups' own, loaded at the first and
// freed as the program ends (fontconfig's default configuration, which
// other libraries of the program may use, is left alone). Null where the
// system's configuration cannot be loaded. One lookup at a time uses it.
class Configuration {
 public:
  Configuration() : config_(FcInitLoadConfigAndFonts()) {}
  ~Configuration() {
    if (config_ != nullptr) FcConfigDestroy(config_);
  }
  Configuration(const Configuration&) = delete;
  Configuration& operator=(const Configuration&) = delete;

  FcConfig* get() const { return config_; }
  std::mutex& lock() { return lock_; }

 private:
  FcConfig* config_;
  std::mutex lock_;
};

}  // namespace

bool names_a_file(std::string_view name_or_path) {
  if (name_or_path.find('/') != std::string_view::npos) return true;
  return std::any_of(kFontFileEndings.begin(), kFontFileEndings.end(),
                     [&](std::string_view ending) { return ends_with_folded(name_or_path, ending); });
}

FoundFont find_font(std::string_view name) {
  const std::string wanted(name);
  std::string nearest;
  bool configured = false;
  {
    // Built by the first call that gets here; C++ makes other threads wait for that, so the
    // loading itself needs no lock.
    static Configuration configuration;
    const std::lock_guard hold(configuration.lock());
    FcConfig* const config = configuration.get();
    configured = config != nullptr;
    const Pattern pattern(configured ? FcNameParse(reinterpret_cast<const FcChar8*>(wanted.c_str())) : nullptr);
    if (configured && !pattern) {
      throw Error("font name \"" + wanted +
                  "\" is not one fontconfig reads (a family, then ':' and properties: " + "\"DejaVu Sans:bold\")");
    }
    if (pattern) {
      // Must be read before the substitution below, which adds fallback families to this same
      // pattern: read afterwards, they would pass for families the caller named.
      const std::vector<std::string> asked = families_of(pattern.get());
      FcConfigSubstitute(config, pattern.get(), FcMatchPattern);
      FcDefaultSubstitute(pattern.get());
      FcResult result = FcResultNoMatch;
      const Pattern match(FcFontMatch(config, pattern.get(), &result));
      FcChar8* file = nullptr;
      if (match && FcPatternGetString(match.get(), FC_FILE, 0, &file) == FcResultMatch) {
        int index = 0;
        if (FcPatternGetInteger(match.get(), FC_INDEX, 0, &index) != FcResultMatch) index = 0;
        const std::vector<std::string> found = families_of(match.get());
        // Compares folded names, so "DejaVu Sans" and "dejavusans" agree, both being "dejavusans".
        // The inner lambda owns its folded copy and does not depend on the argument's lifetime.
        const auto is = [&](std::string_view family) {
          return [folded_family = folded(family)](std::string_view other) { return folded(other) == folded_family; };
        };
        const bool generic = std::any_of(asked.begin(), asked.end(), [&](const std::string& family) {
          return std::any_of(kGenericFamilies.begin(), kGenericFamilies.end(), is(family));
        });
        const bool same = std::any_of(asked.begin(), asked.end(), [&](const std::string& family) {
          return std::any_of(found.begin(), found.end(), is(family));
        });
        // A name of properties alone, such as ":bold", asks for no family, so whatever fontconfig
        // picks will do. The path is copied into the result before the match that owns the string
        // is freed.
        if (asked.empty() || generic || same) return {reinterpret_cast<const char*>(file), index};
        if (!found.empty()) nearest = found.front();
      }
    }
  }
  std::error_code error;
  // Also reached where fontconfig works but offered another family. The whole name is compared, so
  // "DejaVu Sans:bold" does not get the regular file. The error code keeps a failing file check
  // from throwing its own exception.
  if (folded(wanted) == folded(kDefaultFamily) && std::filesystem::is_regular_file(kDefaultFontFile, error)) {
    return {std::filesystem::path(kDefaultFontFile), 0};
  }
  std::string why = configured ? (nearest.empty() ? "" : " (fontconfig's nearest is \"" + nearest + "\")")
                               : " (this system has no fontconfig configuration)";
  throw Error("font \"" + wanted + "\" not found" + why + ": install it, or load its file by its path");
}

}  // namespace epd75::text_detail
