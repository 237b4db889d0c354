// Picture import and epd-image's conversion (compare with Pillow:
// /usr/bin/python3 bench/pillow_picture.py --picture-bench <build>/bench/picture_bench,
// which writes the pictures from a photograph and passes --pictures=DIR).
//   ImportJpeg   a 1600 x 1200 JPEG file to both planes: read, decode, fit
//                (contain), Floyd-Steinberg to white, black and red
//   LargeJpeg    the same of a 6000 x 4000 JPEG file (decoded at 1/8)
//   MapDither    the colour mapping and Floyd-Steinberg alone, of an
//                800 x 480 picture onto a frame
//   FromImage    import_picture of an 800 x 480 picture in memory, as a program
//                (or Frame.from_image) calls it: Floyd-Steinberg
//   DitherNone   the same with Dither::none
//   ConvertCore  epd-image --bwr --dither without file I/O: an 800 x 480
//                picture to palette indices, both planes packed, the C++ text
//   Quantise     ConvertCore's error diffusion alone
//   ArrayText    ConvertCore's C++ text alone (two planes)
//   EncodePng    one 800 x 480 screen to an indexed PNG in memory
// picture_bench --import-once=FILE imports FILE once in a child process and
// prints the child's peak memory ("peak_kib N", its ru_maxrss): a child
// forked from this small process starts from its size, not from that of
// whatever started the benchmark.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "epd75/dither.h"
#include "epd75/picture.h"
#include "pngio/pngio.h"
#include "tools/epd-image/convert.h"

namespace {

// --pictures=DIR: photo.jpg (1600 x 1200), large.jpg (6000 x 4000), photo800.png (800 x 480)
std::filesystem::path g_pictures;

const std::array<epd75::png::Rgb, 3> kPalette{epd75::image::kWhite, epd75::image::kBlack, epd75::image::kRed};

const epd75::png::Rgba& screen_picture() {
  static const epd75::png::Rgba picture = epd75::png::read(g_pictures / "photo800.png");
  return picture;
}

void import_jpeg(benchmark::State& state, const char* name) {
  const std::filesystem::path file = g_pictures / name;
  for (auto _ : state) {
    epd75::Frame frame = epd75::import_file(file, {.fit = epd75::Fit::contain});
    benchmark::DoNotOptimize(frame.black_plane().data());
  }
}

void BM_ImportJpeg(benchmark::State& state) { import_jpeg(state, "photo.jpg"); }
BENCHMARK(BM_ImportJpeg)->Unit(benchmark::kMillisecond);

void BM_LargeJpeg(benchmark::State& state) { import_jpeg(state, "large.jpg"); }
BENCHMARK(BM_LargeJpeg)->Unit(benchmark::kMillisecond);

void BM_MapDither(benchmark::State& state) {
  const epd75::png::Rgba& picture = screen_picture();
  for (auto _ : state) {
    epd75::Frame frame;
    epd75::dither_onto(frame, {0, 0, epd75::kWidth, epd75::kHeight}, picture.pixels.data(), {}, epd75::Laying::opaque);
    benchmark::DoNotOptimize(frame.black_plane().data());
  }
}
BENCHMARK(BM_MapDither)->Unit(benchmark::kMillisecond);

// The call a program makes with a picture already in memory at the frame's
// size: import_picture (default options: Floyd-Steinberg, and none).
epd75::Picture screen_rgba() {
  const epd75::png::Rgba& picture = screen_picture();
  return {picture.width, picture.height, picture.pixels};
}

void import_picture(benchmark::State& state, epd75::Dither dither) {
  const epd75::Picture picture = screen_rgba();
  for (auto _ : state) {
    epd75::Frame frame = epd75::import_picture(picture, {.dither = dither});
    benchmark::DoNotOptimize(frame.black_plane().data());
  }
}

void BM_FromImage(benchmark::State& state) { import_picture(state, epd75::Dither::floyd_steinberg); }
BENCHMARK(BM_FromImage)->Unit(benchmark::kMillisecond);

void BM_DitherNone(benchmark::State& state) { import_picture(state, epd75::Dither::none); }
BENCHMARK(BM_DitherNone)->Unit(benchmark::kMillisecond);

void BM_ConvertCore(benchmark::State& state) {
  const epd75::png::Rgba& picture = screen_picture();
  for (auto _ : state) {
    const epd75::image::Indexed indexed = epd75::image::quantise(picture, kPalette, true);
    const std::vector<epd75::image::Array> arrays{{"B", "black", epd75::image::pack(indexed, 1)},
                                                  {"R", "red", epd75::image::pack(indexed, 2)}};
    std::string text = epd75::image::to_source({}, arrays);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_ConvertCore)->Unit(benchmark::kMillisecond);

void BM_Quantise(benchmark::State& state) {
  const epd75::png::Rgba& picture = screen_picture();
  for (auto _ : state) {
    epd75::image::Indexed indexed = epd75::image::quantise(picture, kPalette, true);
    benchmark::DoNotOptimize(indexed.index.data());
  }
}
BENCHMARK(BM_Quantise)->Unit(benchmark::kMillisecond);

void BM_ArrayText(benchmark::State& state) {
  const epd75::image::Indexed indexed = epd75::image::quantise(screen_picture(), kPalette, true);
  const std::vector<epd75::image::Array> arrays{{"B", "black", epd75::image::pack(indexed, 1)},
                                                {"R", "red", epd75::image::pack(indexed, 2)}};
  for (auto _ : state) {
    std::string text = epd75::image::to_source({}, arrays);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_ArrayText)->Unit(benchmark::kMillisecond);

void BM_EncodePng(benchmark::State& state) {
  const epd75::image::Indexed indexed = epd75::image::quantise(screen_picture(), kPalette, true);
  for (auto _ : state) {
    std::vector<std::uint8_t> png = epd75::png::encode_indexed(indexed.width, indexed.height, indexed.index, kPalette);
    benchmark::DoNotOptimize(png.data());
  }
}
BENCHMARK(BM_EncodePng)->Unit(benchmark::kMillisecond);

int import_once(const char* file) {
  const pid_t child = fork();
  if (child == 0) {
    try {
      const epd75::Frame frame = epd75::import_file(file, {.fit = epd75::Fit::contain});
      _exit(frame.black_plane().size() == epd75::kPlaneBytes ? 0 : 1);
    } catch (const std::exception& e) {
      std::cerr << "picture_bench: " << e.what() << "\n";
      _exit(1);
    }
  }
  int status = 0;
  rusage usage{};
  if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return 1;
  std::cout << "peak_kib " << usage.ru_maxrss << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--pictures=", 11) == 0) {
      g_pictures = argv[i] + 11;
    } else if (std::strncmp(argv[i], "--import-once=", 14) == 0) {
      return import_once(argv[i] + 14);
    } else {
      args.push_back(argv[i]);
    }
  }
  if (g_pictures.empty()) {
    std::cerr << "picture_bench: give --pictures=DIR (bench/pillow_picture.py writes them)\n";
    return 2;
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
