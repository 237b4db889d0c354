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
#include <string>
#include <vector>

#include "epd75/panel.h"

namespace epd_show {

inline constexpr const char* kRequestMagic = "epd75-show 1";
// The longest request line, and the largest picture a request may carry.
inline constexpr std::size_t kRequestLineMax = 256;
inline constexpr std::uint64_t kRequestPictureMax = 256ull << 20;

struct Request {
  epd75::Mode mode = epd75::Mode::full;
  std::vector<std::uint8_t> picture;
};

// The request's text head, for a client to send before the picture.
std::string request_head(const Request& request);

// Reads a request from `fd` (a connected socket), up to the end of its
// picture. Exactly one of the two is set.
struct ReadRequest {
  std::optional<Request> request;
  std::string error;  // one line: what is wrong with what arrived
};
ReadRequest read_request(int fd);

// Writes all of `text` to `fd`; false when the peer went away.
bool write_all(int fd, const std::string& text);
bool write_all(int fd, const std::uint8_t* data, std::size_t size);

}  // namespace epd_show
