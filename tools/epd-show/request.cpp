#include "tools/epd-show/request.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "pngio/file_write.h"

namespace epd_show {
namespace {

// A line as an error message shows it: at most 40 bytes, quoted, control
// bytes as \xNN.
std::string shown(const std::string& text) {
  std::string out = "'";
  for (std::size_t i = 0; i < text.size() && i < 40; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte >= 0x7F) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out + (text.size() > 40 ? "...'" : "'");
}

// Reads exactly `size` bytes; how many arrived.
std::size_t read_exactly(int fd, std::uint8_t* data, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, data + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// One line, without its newline; nullopt at the end of the stream. A line
// over kRequestLineMax bytes is cut there and flagged.
struct Line {
  std::string text;
  bool too_long = false;
};
std::optional<Line> read_line(int fd) {
  Line line;
  for (;;) {
    std::uint8_t c = 0;
    if (read_exactly(fd, &c, 1) != 1) {
      if (line.text.empty()) return std::nullopt;
      return line;
    }
    if (c == '\n') return line;
    if (line.text.size() == kRequestLineMax) {
      line.too_long = true;
      return line;
    }
    line.text += static_cast<char>(c);
  }
}

}  // namespace

std::string request_head(const Request& request) {
  std::string head = std::string(kRequestMagic) + "\n";
  head += std::string("mode ") + (request.mode == epd75::Mode::fast ? "fast" : "full") + "\n";
  head += "picture " + std::to_string(request.picture.size()) + "\n";
  return head;
}

ReadRequest read_request(int fd) {
  const auto fail = [](std::string why) { return ReadRequest{std::nullopt, std::move(why)}; };
  const std::optional<Line> first = read_line(fd);
  if (!first) return fail("the request was empty");
  if (first->text != kRequestMagic)
    return fail("not an epd75-show request: it begins " + shown(first->text) + ", not '" + kRequestMagic + "'");
  Request request;
  for (;;) {
    const std::optional<Line> line = read_line(fd);
    if (!line) return fail("the request ended before its picture");
    if (line->too_long) return fail("a request line is longer than " + std::to_string(kRequestLineMax) + " bytes");
    const std::string& text = line->text;
    const auto space = text.find(' ');
    const std::string key = text.substr(0, space);
    const std::string value = space == std::string::npos ? "" : text.substr(space + 1);
    if (key == "mode") {
      if (value == "full") {
        request.mode = epd75::Mode::full;
      } else if (value == "fast") {
        request.mode = epd75::Mode::fast;
      } else {
        return fail("mode takes full or fast, got " + shown(value));
      }
    } else if (key == "picture") {
      std::uint64_t size = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), size);
      if (error != std::errc() || end != value.data() + value.size() || value.empty())
        return fail("picture takes its length in bytes, got " + shown(value));
      if (size == 0) return fail("the picture is empty");
      if (size > kRequestPictureMax)
        return fail("the picture is " + std::to_string(size) + " bytes, more than the " +
                    std::to_string(kRequestPictureMax >> 20) + " MiB a request may carry");
      request.picture.resize(size);
      const std::size_t got = read_exactly(fd, request.picture.data(), request.picture.size());
      if (got != size)
        return fail("the picture ended after " + std::to_string(got) + " of its " + std::to_string(size) + " bytes");
      return {std::move(request), {}};
    } else {
      return fail("unknown request line " + shown(text));
    }
  }
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size) { return epd_png::send_all(fd, {data, size}); }

bool write_all(int fd, const std::string& text) {
  return write_all(fd, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

}  // namespace epd_show
