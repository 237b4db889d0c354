/*
 * Builds the text head of a request for a client and reads whole requests back for the service.
 * Bytes pass through feed, which gathers them into lines until the picture line sets size_, then
 * appends them to the picture until that length is reached. A client that closes its side is
 * reported through end, which turns an unfinished request into an error. Done and failed are
 * final: later calls to feed or end only return the state.
 */
#include "tools/epd-show/request.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "pngio/file_write.h"

namespace epd75::show {
namespace {

std::string hex_byte(unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  return {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
}

// A line as an error message shows it: at most 40 bytes, quoted, control
// bytes as \xNN.
std::string shown(const std::string& text) {
  std::string out = "'";
  for (std::size_t i = 0; i < text.size() && i < 40; ++i) {
    // Unsigned, so that a byte of 0x80 or above gives hex_byte indexes from 0 to 15.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte >= 0x7F) {
      out += hex_byte(byte);
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out + (text.size() > 40 ? "...'" : "'");
}

}  // namespace

std::string request_head(const Request& request) {
  std::string head = std::string(kRequestMagic) + "\n";
  head += std::string("mode ") + (request.mode == epd75::Mode::fast ? "fast" : "full") + "\n";
  head += "picture " + std::to_string(request.picture.size()) + "\n";
  return head;
}

// Drops the partial picture with the error, so a failed reader holds no half-read request.
RequestReader::State RequestReader::fail(std::string why) {
  state_ = State::failed;
  error_ = std::move(why);
  request_ = {};
  line_ = {};
  return state_;
}

RequestReader::State RequestReader::feed(std::span<const std::uint8_t> bytes) {
  if (!bytes.empty()) any_byte_ = true;
  std::size_t at = 0;
  while (at < bytes.size() && state_ == State::reading) {
    if (size_) {
      // The picture: as much of it as came.
      std::vector<std::uint8_t>& picture = request_.picture;
      // Takes no more than is missing: with 3 of 5 bytes held and 4 arriving, it takes 2, the
      // state becomes done and the loop leaves the rest unread.
      const std::size_t take = std::min<std::size_t>(bytes.size() - at, *size_ - picture.size());
      picture.insert(picture.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                     bytes.begin() + static_cast<std::ptrdiff_t>(at + take));
      at += take;
      if (picture.size() == *size_) state_ = State::done;
      continue;
    }
    const auto byte = static_cast<char>(bytes[at++]);
    if (byte == '\n') {
      std::string text = std::move(line_);
      line_ = {};
      line(text);
      continue;
    }
    // Checked before appending, so a line of exactly 256 bytes still passes if its newline comes
    // next. A first line this long can't equal the magic, so line() fails it.
    if (line_.size() == kRequestLineMax) {
      // The first line shows how it begins; any other is only too long.
      if (!magic_) return line(line_);
      return fail("a request line is longer than " + std::to_string(kRequestLineMax) + " bytes");
    }
    line_ += byte;
  }
  return state_;
}

RequestReader::State RequestReader::end() {
  if (state_ != State::reading) return state_;
  if (!any_byte_) return fail("the request was empty");
  // An unfinished first line is still judged, so the error can quote what a client of another kind
  // sent. A bare magic without its newline passes and falls through to the last error.
  if (!magic_ && !line_.empty()) {
    const std::string text = std::move(line_);
    if (line(text) != State::reading) return state_;
  }
  if (size_)
    return fail("the picture ended after " + std::to_string(request_.picture.size()) + " of its " +
                std::to_string(*size_) + " bytes");
  return fail("the request ended before its picture");
}

RequestReader::State RequestReader::line(const std::string& text) {
  if (!magic_) {
    if (text != kRequestMagic)
      return fail("not an epd75-show request: it begins " + shown(text) + ", not '" + kRequestMagic + "'");
    magic_ = true;
    return state_;
  }
  const auto space = text.find(' ');
  const std::string key = text.substr(0, space);
  const std::string value = space == std::string::npos ? "" : text.substr(space + 1);
  if (key == "mode") {
    if (mode_given_) return fail("mode is given twice");
    mode_given_ = true;
    if (value == "full") {
      request_.mode = epd75::Mode::full;
    } else if (value == "fast") {
      request_.mode = epd75::Mode::fast;
    } else {
      return fail("mode takes full or fast, got " + shown(value));
    }
    return state_;
  }
  if (key == "picture") {
    std::uint64_t size = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), size);
    // The whole value must be digits: "12x" stops early, and a number past 64 bits sets error.
    if (error != std::errc() || end != value.data() + value.size() || value.empty())
      return fail("picture takes its length in bytes, got " + shown(value));
    if (size == 0) return fail("the picture is empty");
    if (size > kRequestPictureMax)
      return fail("the picture is " + std::to_string(size) + " bytes, more than the " +
                  std::to_string(kRequestPictureMax >> 20) + " MiB a request may carry");
    // From here feed treats every byte as picture, so this is the head's last line and mode has to
    // come before it.
    size_ = size;
    return state_;
  }
  return fail("unknown request line " + shown(text));
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size) { return epd75::png::send_all(fd, {data, size}); }

bool write_all(int fd, const std::string& text) {
  return write_all(fd, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

}  // namespace epd75::show
