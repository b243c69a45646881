// Resampler and audio loading speed, as multiples of real time (audio seconds per wall
// second, on one thread). --quick: one minute of audio per case; otherwise ten minutes.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/wav_writer.hpp"
#include "speech/orvale/resampler.hpp"
#include "src/audio/load_audio.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::vector<float> speech_like(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<float> dist(0.0F, 0.1F);
  std::vector<float> v(n);
  float low = 0.0F;
  for (float& x : v) {
    low = 0.9F * low + 0.1F * dist(gen);  // some low-pass colour, as speech has
    x = low;
  }
  return v;
}

void bench_resampler(double audio_seconds) {
  struct Case {
    uint32_t in, out;
  };
  for (const Case& c : {Case{44100, 48000}, Case{16000, 48000}, Case{48000, 16000}, Case{48000, 44100},
                        Case{22050, 16000}}) {
    const auto input = speech_like(static_cast<std::size_t>(audio_seconds * c.in), 1);
    auto resampler = orvale::resampler::Resampler::new_with_rates(c.in, c.out, 512);
    if (!resampler) {
      std::printf("resampler %u -> %u: %s\n", c.in, c.out, resampler.error().c_str());
      continue;
    }
    const auto start = Clock::now();
    const auto out = resampler->process(input);
    const double wall = seconds_since(start);
    std::printf("resampler %6u -> %6u Hz: %8.1f x real time (%zu -> %zu samples, %.3f s)\n", c.in, c.out,
                audio_seconds / wall, input.size(), out.size(), wall);
  }
}

void bench_loading(double audio_seconds) {
  const auto dir = std::filesystem::temp_directory_path() / ("velmora_signal_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  struct Case {
    const char* name;
    uint32_t rate;
    uint16_t channels;
  };
  for (const Case& c : {Case{"recording 48 kHz mono float", 48000, 1}, Case{"44.1 kHz stereo float", 44100, 2}}) {
    const auto path = (dir / "bench.wav").string();
    {
      auto writer = common::wav::FloatWavWriter::create(path, c.rate, c.channels);
      if (!writer) {
        std::printf("loading %s: %s\n", c.name, writer.error().c_str());
        continue;
      }
      const auto samples = speech_like(static_cast<std::size_t>(audio_seconds * c.rate) * c.channels, 2);
      if (!writer->write_samples(samples) || !writer->finalize()) {
        std::printf("loading %s: cannot write the file\n", c.name);
        continue;
      }
    }
    const auto start = Clock::now();
    auto loaded = velmora_lib::audio::load_audio_file(path, (dir / "no_denoiser.onnx").string());
    const double wall = seconds_since(start);
    if (!loaded) {
      std::printf("loading %s: %s\n", c.name, loaded.error().c_str());
      continue;
    }
    std::printf("loading %s (no denoiser): %8.1f x real time (%.0f s of audio in %.3f s)\n", c.name,
                audio_seconds / wall, audio_seconds, wall);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  for (int i = 1; i < argc; ++i) quick = quick || std::strcmp(argv[i], "--quick") == 0;
  const double audio_seconds = quick ? 60.0 : 600.0;
  std::printf("signal bench: %.0f s of audio per case\n", audio_seconds);
  bench_resampler(audio_seconds);
  bench_loading(audio_seconds);
  return 0;
}
