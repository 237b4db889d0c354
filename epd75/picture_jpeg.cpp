#include "epd75/picture_jpeg.h"

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <csetjmp>
#include <cstring>
#include <memory>
#include <vector>

#include "epd75/exif_orientation.h"

namespace epd75 {
namespace {

// libjpeg reports fatal errors through error_exit, which must not return:
// it jumps back to the decode with the library's message kept.
struct Decoder {
  jpeg_decompress_struct info{};  // first: libjpeg's callbacks find the rest from it
  jpeg_error_mgr errors{};
  std::jmp_buf jump{};
  char message[JMSG_LENGTH_MAX] = {};
  bool created = false;
  bool cut_short = false;
  ~Decoder() {
    if (created) jpeg_destroy_decompress(&info);
  }
};

Decoder& decoder_of(j_common_ptr info) { return *reinterpret_cast<Decoder*>(info); }  // its first member

[[noreturn]] void on_error(j_common_ptr info) {
  (*info->err->format_message)(info, decoder_of(info).message);
  // NOLINTNEXTLINE(cert-err52-cpp): error_exit must not return, and an exception cannot cross libjpeg's C frames
  std::longjmp(decoder_of(info).jump, 1);
}

// Warnings print nothing; of them only a file cut short refuses the picture
// (libjpeg fills the missing rows with grey). Smaller damage is decoded as
// other programs show it.
void on_message(j_common_ptr info, int level) {
  if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) decoder_of(info).cut_short = true;
}

// Adobe's CMYK JPEGs store the inks inverted: 255 is no ink.
void cmyk_to_rgba(std::uint8_t* row, int width) {
  for (int x = 0; x < width; ++x) {
    std::uint8_t* p = row + 4 * x;
    const int k = p[3];
    for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>((p[c] * k + 127) / 255);
    p[3] = 255;
  }
}

// The orientation of the first Exif block among the saved APP1 markers.
int orientation_of(const jpeg_decompress_struct& info) {
  for (jpeg_saved_marker_ptr m = info.marker_list; m != nullptr; m = m->next) {
    if (m->marker != JPEG_APP0 + 1) continue;
    const int orientation = exif_orientation({m->data, m->data_length});
    if (orientation != 1) return orientation;
  }
  return 1;
}

// Everything that may longjmp runs here; its state lives in `d` and `out`,
// on the heap and in the caller, so nothing of this frame is left stale.
// A picture the camera stored turned or mirrored comes out upright: its
// rows are decoded one at a time and each pixel put in its upright place.
bool run_decode(Decoder& d, std::span<const std::uint8_t> bytes, Picture& out, std::vector<std::uint8_t>& row_buffer,
                const std::function<void(int, int)>& check) {
  if (setjmp(d.jump)) return false;  // NOLINT(cert-err52-cpp): where on_error's longjmp lands
  jpeg_create_decompress(&d.info);
  d.created = true;
  jpeg_mem_src(&d.info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_save_markers(&d.info, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&d.info, TRUE);
  const int orientation = orientation_of(d.info);
  // Decoded unscaled: the rows are image_width wide, image_height of them.
  const int width = static_cast<int>(d.info.image_width);
  const OrientedPlacement place = oriented_placement(orientation, width, static_cast<int>(d.info.image_height));
  check(place.upright_width, place.upright_height);
  const bool cmyk = d.info.jpeg_color_space == JCS_CMYK || d.info.jpeg_color_space == JCS_YCCK;
  d.info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(&d.info);
  out.width = place.upright_width;
  out.height = place.upright_height;
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  out.rgba.assign(stride * static_cast<std::size_t>(d.info.image_height), 0);
  if (orientation != 1) row_buffer.assign(stride, 0);
  while (d.info.output_scanline < d.info.image_height) {
    const std::ptrdiff_t y = d.info.output_scanline;
    std::uint8_t* row = orientation == 1 ? out.rgba.data() + stride * static_cast<std::size_t>(y) : row_buffer.data();
    jpeg_read_scanlines(&d.info, &row, 1);
    if (cmyk) cmyk_to_rgba(row, width);
    if (orientation == 1) continue;
    for (std::ptrdiff_t x = 0; x < width; ++x)
      std::memcpy(out.rgba.data() + 4 * (place.first + x * place.step_x + y * place.step_y), row + 4 * x, 4);
  }
  jpeg_finish_decompress(&d.info);
  return true;
}

}  // namespace

bool looks_like_jpeg(std::span<const std::uint8_t> start) {
  return start.size() >= 3 && start[0] == 0xFF && start[1] == 0xD8 && start[2] == 0xFF;
}

Picture decode_jpeg(std::span<const std::uint8_t> bytes, const std::string& name,
                    const std::function<void(int, int)>& check) {
  const auto decoder = std::make_unique<Decoder>();
  decoder->info.err = jpeg_std_error(&decoder->errors);
  decoder->errors.error_exit = on_error;
  decoder->errors.emit_message = on_message;
  Picture out;
  std::vector<std::uint8_t> row_buffer;
  if (!run_decode(*decoder, bytes, out, row_buffer, check)) {
    throw Error(name + ": not a readable JPEG (" + decoder->message + ")");
  }
  if (decoder->cut_short) throw Error(name + ": not a readable JPEG (the file is cut short)");
  return out;
}

}  // namespace epd75
