// SPDX-License-Identifier: MIT
// The encoder alone, in megapixels per second, on the pictures named on the
// command line (24-bit bitmaps): each build of its three-channel loop that
// this processor runs (the fastest; the AVX-512 and AVX2 ones on x86-64,
// each in its AMD and its Intel build; the portable one, built for the
// baseline of the target), beside the plain baseline encoder and a memcpy
// of the same bytes as the machine's reference.
//   encoder_bench photo.bmp art.bmp noise.bmp [--benchmark_... flags]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/plain_encoder.h"
#include "bitmap/bitmap_reader.h"
#include "platform/files.h"
#include "qoi/qoi.h"

namespace {

using namespace ombrix;

// Loads every named bitmap into memory, then registers a benchmark for each pairing of picture and
// encoder build, and runs them at the end, so that reading files stays out of the timings. The
// encoders share one function signature, so a single timing function serves them all; the memcpy
// has its own, reporting the same rate so that the figures compare directly.
struct Picture {
  std::string name;
  std::size_t pixel_count = 0;
  std::vector<std::uint8_t> pixels;  // top-down, unpadded
};

// Fills `picture` only once the whole bitmap has loaded, so a false return leaves it untouched.
// What the reader prints goes to a string that is dropped.
bool load(const std::string& path, Picture& picture) {
  platform::OpenResult opened = platform::open_for_reading(path);
  if (!opened.file.is_open()) return false;
  BufferedReader reader(opened.file);
  StringConsole quiet;
  bitmap::ReadResult result = bitmap::read_bitmap(reader, path, quiet);
  if (result.outcome != bitmap::Outcome::loaded) return false;
  const bitmap::Image& image = result.image;
  // The file name without directory or extension: a/photo.bmp and b/photo.bmp both give "photo",
  // and so the same benchmark names.
  picture.name = std::filesystem::path(path).stem().string();
  picture.pixel_count = std::size_t{image.width} * image.height;
  // Rows are joined into one run of pixels, so that an encoder takes the picture in a single call.
  for (std::size_t k = 0; k < image.height; ++k) {
    const auto row = image.row(k);
    picture.pixels.insert(picture.pixels.end(), row.begin(), row.end());
  }
  return true;
}

void set_rate(benchmark::State& state, const Picture& picture) {
  // The value is one iteration's megapixels; the flag multiplies it by the iterations and divides
  // by the time: 2,000,000 pixels at 4 ms an iteration show as 2 / 0.004 = 500.
  state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(picture.pixel_count) / 1e6,
                                               benchmark::Counter::kIsIterationInvariantRate);
  // Stays zero for the memcpy; encode_with overwrites it, so it must call this first.
  state.counters["out_MB"] = 0;
}

using EncodeFunction = std::size_t (*)(std::span<const std::uint8_t>, unsigned,
                                       std::span<std::uint8_t>);

// The loop is a template argument, not a parameter, so that each build becomes a plain function
// pointer that fits EncodeFunction.
template <qoi::Encoder::Loop loop>
std::size_t encode_loop(std::span<const std::uint8_t> pixels, unsigned channels,
                        std::span<std::uint8_t> out) {
  qoi::Encoder encoder(channels, out, loop);
  encoder.add(pixels);
  return encoder.finish();
}

void encode_with(benchmark::State& state, EncodeFunction encode, const Picture* picture) {
  // Nothing is drained during a run, so the buffer must hold the whole picture's worst case.
  // Allocating it here keeps that cost out of the timed loop.
  std::vector<std::uint8_t> out(qoi::worst_case_size(picture->pixel_count, 3));
  std::size_t length = 0;
  for (auto _ : state) {
    length = encode(picture->pixels, 3, out);
    benchmark::DoNotOptimize(out.data());
  }
  set_rate(state, *picture);
  state.counters["out_MB"] = static_cast<double>(length) / 1e6;
}

void copy_reference(benchmark::State& state, const Picture* picture) {
  std::vector<std::uint8_t> out(picture->pixels.size());
  for (auto _ : state) {
    std::memcpy(out.data(), picture->pixels.data(), picture->pixels.size());
    benchmark::DoNotOptimize(out.data());
    // Makes the compiler assume the copied bytes are read; otherwise it could drop a copy whose
    // result is never used.
    benchmark::ClobberMemory();
  }
  set_rate(state, *picture);
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before the loop below: it takes the benchmark flags out of argv, leaving only the
  // paths.
  benchmark::Initialize(&argc, argv);
  static std::vector<Picture> pictures;
  pictures.reserve(static_cast<std::size_t>(argc));
  for (int i = 1; i < argc; ++i) {
    Picture picture;
    // One unreadable picture ends the program before anything is timed.
    if (!load(argv[i], picture)) {
      std::fprintf(stderr, "cannot read %s as a 24-bit bitmap\n", argv[i]);
      return 1;
    }
    pictures.push_back(std::move(picture));
  }
  using Loop = qoi::Encoder::Loop;
  struct LoopBuild {
    const char* name;
    Loop loop;
    EncodeFunction encode;
  };
  const LoopBuild builds[] = {{"fastest", Loop::fastest, encode_loop<Loop::fastest>},
                              {"avx512", Loop::avx512, encode_loop<Loop::avx512>},
                              {"avx512_intel", Loop::avx512_intel, encode_loop<Loop::avx512_intel>},
                              {"avx2", Loop::avx2, encode_loop<Loop::avx2>},
                              {"avx2_intel", Loop::avx2_intel, encode_loop<Loop::avx2_intel>},
                              {"avx2_zen3", Loop::avx2_zen3, encode_loop<Loop::avx2_zen3>},
                              {"portable", Loop::portable, encode_loop<Loop::portable>}};
  // The benchmarks keep the address of each picture, so the vector must not grow or move from here
  // until the runs are over.
  for (const Picture& picture : pictures) {
    for (const LoopBuild& build : builds) {
      // A loop using instructions this processor lacks would crash, so the set of names varies by
      // machine.
      if (!qoi::Encoder::runs_here(build.loop)) continue;
      benchmark::RegisterBenchmark((std::string(build.name) + "/" + picture.name).c_str(),
                                   encode_with, build.encode, &picture)
          ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark(("plain/" + picture.name).c_str(), encode_with,
                                 bench::encode_plain, &picture)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("memcpy/" + picture.name).c_str(), copy_reference, &picture)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
