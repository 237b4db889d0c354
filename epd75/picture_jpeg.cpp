// JPEG decoding for the picture import, over libjpeg (libjpeg-turbo): the
// rows at the smallest of libjpeg's reduced sizes (1/8 to 8/8) that the
// import can use, straight to its resampling.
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

#include "epd75/picture.h"

namespace epd75 {
namespace {

constexpr std::size_t kInputBytes = 64 << 10;  // read from the picture at a time
constexpr int kEighths = 8;                    // libjpeg scales by M / 8

// libjpeg reports fatal errors through error_exit, which must not return:
// it jumps back to the decode with the library's message kept. All of the
// decode's state lives here, on the heap, so a jump leaves nothing stale.
struct Decoder {
  jpeg_decompress_struct info{};  // first: libjpeg's callbacks find the rest from it
  jpeg_error_mgr errors{};
  jpeg_source_mgr source{};
  jpeg_progress_mgr progress{};
  std::jmp_buf jump{};
  std::string message;
  bool created = false;
  PictureInput* input = nullptr;
  std::vector<JOCTET> bytes = std::vector<JOCTET>(kInputBytes);
  std::vector<std::uint8_t> row;
  ~Decoder() {
    if (created) jpeg_destroy_decompress(&info);
  }
};

Decoder& decoder_of(j_common_ptr info) { return *reinterpret_cast<Decoder*>(info); }  // its first member
Decoder& decoder_of(j_decompress_ptr info) { return decoder_of(reinterpret_cast<j_common_ptr>(info)); }

// The jump back to run_decode. No object with a destructor may be alive in
// the frames it leaves: messages are put in `message` before it, by whole
// statements.
[[noreturn]] void jump(Decoder& d) {
  // NOLINTNEXTLINE(cert-err52-cpp): error_exit must not return, and an exception cannot cross libjpeg's C frames
  std::longjmp(d.jump, 1);
}

void note(Decoder& d, const char* message) {
  if (d.message.empty()) d.message = message;
}

[[noreturn]] void on_error(j_common_ptr info) {
  char message[JMSG_LENGTH_MAX] = {};
  (*info->err->format_message)(info, message);
  note(decoder_of(info), message);
  jump(decoder_of(info));
}

// Warnings print nothing; of them only a file cut short refuses the picture
// (libjpeg would fill the missing rows with grey). Smaller damage is decoded
// as other programs show it.
void on_message(j_common_ptr info, int level) {
  if (level >= 0 || info->err->msg_code != JWRN_JPEG_EOF) return;
  note(decoder_of(info), "the file is cut short");
  jump(decoder_of(info));
}

// Each scan of a progressive JPEG is read in full before the first row comes
// out; a picture that repeats scans without end is stopped at the cap.
void on_progress(j_common_ptr info) {
  if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number <= kMaxJpegScans) return;
  Decoder& d = decoder_of(info);
  d.message = "more than " + std::to_string(kMaxJpegScans) + " scans";
  jump(d);
}

void init_source(j_decompress_ptr) {}

boolean fill_input(j_decompress_ptr info) {
  Decoder& d = decoder_of(info);
  std::size_t got = 0;
  bool failed = false;
  try {
    got = d.input->read(d.bytes);
  } catch (const std::exception& e) {
    d.message = e.what();
    failed = true;
  }
  if (failed) jump(d);  // outside the handler: the exception is gone
  if (got == 0) {
    note(d, "the file is cut short");
    jump(d);
  }
  d.source.next_input_byte = d.bytes.data();
  d.source.bytes_in_buffer = got;
  return TRUE;
}

void skip_input(j_decompress_ptr info, long count) {
  jpeg_source_mgr& s = *info->src;
  while (count > static_cast<long>(s.bytes_in_buffer)) {
    count -= static_cast<long>(s.bytes_in_buffer);
    (*s.fill_input_buffer)(info);
  }
  s.next_input_byte += count;
  s.bytes_in_buffer -= static_cast<std::size_t>(count);
}

void term_source(j_decompress_ptr) {}

// Adobe's CMYK JPEGs store the inks inverted: 255 is no ink.
void cmyk_to_rgba(std::uint8_t* row, std::size_t width) {
  for (std::size_t x = 0; x < width; ++x) {
    std::uint8_t* p = row + 4 * x;
    const int k = p[3];
    for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>((p[c] * k + 127) / 255);
    p[3] = 255;
  }
}

// The orientation of the first Exif block among the saved APP1 markers.
int orientation_of(const jpeg_decompress_struct& info) {
  for (jpeg_saved_marker_ptr m = info.marker_list; m != nullptr; m = m->next) {
    const std::span<const std::uint8_t> payload{m->data, m->data_length};
    if (m->marker == JPEG_APP0 + 1 && is_exif(payload)) return exif_orientation(payload);
  }
  return 1;
}

// The DCT coefficients a multi-scan JPEG holds while it is read.
std::size_t coefficient_bytes(const jpeg_decompress_struct& info) {
  std::size_t blocks = 0;
  for (int c = 0; c < info.num_components; ++c) {
    const jpeg_component_info& comp = info.comp_info[c];
    blocks += static_cast<std::size_t>(comp.width_in_blocks) * static_cast<std::size_t>(comp.height_in_blocks);
  }
  return blocks * DCTSIZE2 * sizeof(JCOEF);
}

// The least M of M / 8 that still gives `scale`.
unsigned eighths_for(double scale) {
  for (unsigned m = 1; m < kEighths; ++m)
    if (m >= scale * kEighths - 1e-9) return m;
  return kEighths;
}

// Everything that may longjmp runs here.
bool run_decode(Decoder& d, RowTarget& target) {
  if (setjmp(d.jump)) return false;  // NOLINT(cert-err52-cpp): where fail's longjmp lands
  jpeg_create_decompress(&d.info);
  d.created = true;
  d.source = {nullptr, 0, init_source, fill_input, skip_input, jpeg_resync_to_restart, term_source};
  d.info.src = &d.source;
  jpeg_save_markers(&d.info, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&d.info, TRUE);
  const auto width = static_cast<int>(d.info.image_width), height = static_cast<int>(d.info.image_height);
  const double scale = target.scale_for(width, height, Orientation::from_exif(orientation_of(d.info)));
  if (jpeg_has_multiple_scans(&d.info)) {
    if (const std::size_t bytes = coefficient_bytes(d.info); bytes > kMaxProgressiveBytes) {
      d.message = "a progressive JPEG of " + std::to_string(width) + " x " + std::to_string(height) + " needs " +
                  std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB to decode, more than the " +
                  std::to_string(kMaxProgressiveBytes >> 20) + " MiB the import takes";
      jump(d);
    }
    d.progress.progress_monitor = on_progress;
    d.info.progress = &d.progress;
  }
  const bool cmyk = d.info.jpeg_color_space == JCS_CMYK || d.info.jpeg_color_space == JCS_YCCK;
  d.info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  d.info.scale_num = eighths_for(scale);
  d.info.scale_denom = kEighths;
  jpeg_start_decompress(&d.info);
  const std::size_t row_width = d.info.output_width;
  target.begin(static_cast<int>(row_width), static_cast<int>(d.info.output_height), true);
  d.row.assign(row_width * 4, 0);
  while (d.info.output_scanline < d.info.output_height) {
    JSAMPROW row = d.row.data();
    jpeg_read_scanlines(&d.info, &row, 1);
    if (cmyk) cmyk_to_rgba(row, row_width);
    target.row(row);
  }
  // What follows the last row (more scans, trailing data) is not read.
  jpeg_abort_decompress(&d.info);
  return true;
}

}  // namespace

bool looks_like_jpeg(std::span<const std::uint8_t> start) {
  return start.size() >= 3 && start[0] == 0xFF && start[1] == 0xD8 && start[2] == 0xFF;
}

void decode_jpeg(PictureInput& input, RowTarget& target) {
  const auto decoder = std::make_unique<Decoder>();
  decoder->info.err = jpeg_std_error(&decoder->errors);
  decoder->errors.error_exit = on_error;
  decoder->errors.emit_message = on_message;
  decoder->input = &input;
  if (!run_decode(*decoder, target)) throw Error(input.name() + ": not a readable JPEG (" + decoder->message + ")");
}

}  // namespace epd75
