// The request a client sends the epd-show service over its UNIX socket, and
// the service's one-line answer.
//
// A request is a few lines of text, then the picture's bytes:
//
//   epd75-show 1
//   mode fast                 (optional: full or fast)
//   picture 12345             (the picture's length in bytes, then exactly that many bytes)
//
// The answer is one line: "ok <what happens>" or "error <why>". The picture
// travels as bytes, read by the client with its own rights: the service
// opens no path a client names.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "epd75/panel.h"
#include "tools/epd-show/log.h"

namespace epd75::show {

inline constexpr const char* kRequestMagic = "epd75-show 1";
// The longest request line, and the largest picture a request may carry.
// Each line of the head comes at most once, so that a head is short.
inline constexpr std::size_t kRequestLineMax = 256;
inline constexpr std::uint64_t kRequestPictureMax = 256ull << 20;

struct Request {
  epd75::Mode mode = epd75::Mode::full;
  std::vector<std::uint8_t> picture;
};

// The request's text head, for a client to send before the picture.
std::string request_head(const Request& request);

// A request read as its bytes arrive, in pieces of any size: the service
// reads many clients at once and waits for none. The picture's buffer grows
// with the bytes that came, never to the length announced before they do.
class RequestReader {
 public:
  enum class State { reading, done, failed };

  // The next bytes from the client; bytes past the picture are ignored.
  State feed(std::span<const std::uint8_t> bytes);
  // The client closed its side.
  State end();
  State state() const { return state_; }
  // Once done: the request.
  Request take() { return std::move(request_); }
  // Once failed: one line, what is wrong with what arrived.
  const std::string& error() const { return error_; }
  // How many bytes the reader holds (the picture so far, a line).
  std::size_t held() const { return request_.picture.capacity() + line_.capacity(); }

 private:
  State fail(std::string why);
  // A whole line of the head, without its newline.
  State line(const std::string& text);

  State state_ = State::reading;
  std::string error_;
  Request request_;
  std::string line_;
  bool magic_ = false;
  bool mode_given_ = false;
  bool any_byte_ = false;
  std::optional<std::uint64_t> size_;  // set once the picture line came
};

// Writes all of `text` to `fd`; false when the peer went away.
bool write_all(int fd, const std::string& text);
bool write_all(int fd, const std::uint8_t* data, std::size_t size);

}  // namespace epd75::show
