// The names of the options' values: each table names every value of its
// type once, by distinct words and identifiers; and the frame as each mode
// shows it.
#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <string_view>

#include "epd75/names.h"

namespace {

// Every value of an enum of `count` values (0 to count - 1), once each, and
// each word and identifier once; a word names its own value.
template <typename T, std::size_t N>
void expect_whole(const epd75::Name<T> (&names)[N], std::size_t count) {
  std::set<std::string_view> words, identifiers;
  std::set<int> values;
  for (const epd75::Name<T>& name : names) {
    SCOPED_TRACE(name.word);
    words.insert(name.word);
    identifiers.insert(name.identifier);
    values.insert(static_cast<int>(name.value));
    EXPECT_EQ(epd75::named(names, name.word), name.value);
    EXPECT_EQ(epd75::word_of(names, name.value), name.word);
    EXPECT_EQ(name.identifier.data()[name.identifier.size()], '\0');
  }
  EXPECT_EQ(words.size(), N);
  EXPECT_EQ(identifiers.size(), N);
  EXPECT_EQ(values.size(), count);
  EXPECT_EQ(N, count);
  ASSERT_FALSE(values.empty());
  EXPECT_EQ(*values.rbegin(), static_cast<int>(count) - 1);
  EXPECT_FALSE(epd75::named(names, "no such word").has_value());
}

TEST(Names, EachTableNamesEveryValueOnce) {
  expect_whole(epd75::kColorNames, 3);
  expect_whole(epd75::kModeNames, 2);
  expect_whole(epd75::kFitNames, 3);
  expect_whole(epd75::kDitherNames, 4);
  expect_whole(epd75::kPaletteNames, 2);
  expect_whole(epd75::kRedNames, 4);
  expect_whole(epd75::kBorderNames, 4);
  expect_whole(epd75::kIntervalRuleNames, 3);
  EXPECT_EQ(epd75::words(epd75::kRotationNames), "0, 90, 180, 270");
  EXPECT_EQ(epd75::named(epd75::kRotationNames, "90"), 90);
}

TEST(Names, WordsAreListedInTheTablesOrder) {
  EXPECT_EQ(epd75::words(epd75::kDitherNames), "floyd-steinberg, atkinson, ordered, none");
  EXPECT_EQ(epd75::words(epd75::kPaletteNames, "|"), "bwr|bw");
}

TEST(AsShown, TheFastConfigurationShowsRedAsWhiteAndTheFullOneAsItIs) {
  epd75::Frame frame;
  frame.set_pixel(0, 0, epd75::Color::red);
  frame.set_pixel(1, 0, epd75::Color::black);
  const epd75::Frame fast = epd75::as_shown(frame, epd75::Mode::fast);
  EXPECT_EQ(fast.pixel(0, 0), epd75::Color::white);
  EXPECT_EQ(fast.pixel(1, 0), epd75::Color::black);
  EXPECT_FALSE(fast.has_red());
  EXPECT_EQ(epd75::as_shown(frame, epd75::Mode::full), frame);
}

}  // namespace
