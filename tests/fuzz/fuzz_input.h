// Reads a fuzzer's bytes as a sequence of values: integers, booleans, short
// strings and byte runs. Past the end every read gives zeros, so any input
// decodes to some sequence of calls.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace epd75::fuzz {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : bytes_(data, size) {}

  bool empty() const { return pos_ >= bytes_.size(); }

  template <typename T>
  T take() {
    static_assert(std::is_trivially_copyable_v<T>);
    T value{};
    const std::size_t n = std::min(sizeof value, bytes_.size() - pos_);
    if (n > 0) std::memcpy(&value, bytes_.data() + pos_, n);
    pos_ += n;
    return value;
  }

  // A value in [0, count); count must not be 0.
  std::uint32_t below(std::uint32_t count) { return take<std::uint32_t>() % count; }

  // Up to `max` bytes: a length byte, then that many bytes (fewer at the end).
  std::vector<std::uint8_t> run(std::size_t max) {
    const std::size_t want = take<std::uint8_t>() % (max + 1);
    const std::size_t n = std::min(want, bytes_.size() - pos_);
    std::vector<std::uint8_t> out(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_),
                                  bytes_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
    pos_ += n;
    return out;
  }

  std::string text(std::size_t max) {
    const std::vector<std::uint8_t> raw = run(max);
    return {raw.begin(), raw.end()};
  }

  // Everything not read yet.
  std::span<const std::uint8_t> rest() {
    const std::span<const std::uint8_t> out = bytes_.subspan(pos_);
    pos_ = bytes_.size();
    return out;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// A target's fault for an exception its code should never throw, kept
// until the next call.
inline const char* unexpected_exception(const std::exception& e) {
  static std::string message;
  message = std::string("unexpected exception: ") + e.what();
  return message.c_str();
}

// The targets. Each returns nullptr when the input ran cleanly, or a
// message naming the fault it found (the fuzzer entry aborts with it).
const char* paint(const std::uint8_t* data, std::size_t size);
const char* board(const std::uint8_t* data, std::size_t size);
const char* image(const std::uint8_t* data, std::size_t size);
const char* picture(const std::uint8_t* data, std::size_t size);
const char* show(const std::uint8_t* data, std::size_t size);
const char* config(const std::uint8_t* data, std::size_t size);

}  // namespace epd75::fuzz
