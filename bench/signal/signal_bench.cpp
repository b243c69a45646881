// Resampler and audio loading speed, as multiples of real time (audio seconds per wall
// second, on one thread), each resampler figure beside libsoxr's in the same run, with
// the peak memory of each measurement; where libsoxr is the peer, also both streamed,
// the conversion alone. Each resampler figure is the best of three runs, its peak memory
// the largest. --quick: one minute of audio per case; otherwise ten minutes.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <soxr.h>
#include <unistd.h>

#include "bench/isolated_run.hpp"
#include "common/huge_pages.hpp"
#include "common/wav_writer.hpp"
#include "speech/dsp/resampler.hpp"
#include "src/audio/load_audio.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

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

bench::Measured velmora_resampler(uint32_t in, uint32_t out, double audio_seconds) {
  return bench::run_isolated([&](auto timed) {
    const auto input = speech_like(static_cast<std::size_t>(audio_seconds * in), 1);
    auto resampler = orvale::resampler::Resampler::new_with_rates(in, out, 512);
    if (!resampler) return false;
    std::vector<float> output;
    timed([&] { output = resampler->process(input); });
    return !output.empty();
  });
}

// Mono float libsoxr on one thread; `error` is set when it cannot be made.
soxr_t open_soxr(uint32_t in, uint32_t out, unsigned long quality, soxr_error_t& error) {
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t q = soxr_quality_spec(quality, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  return soxr_create(in, out, 1, &error, &io, &q, &runtime);
}

// libsoxr on one thread, fed in blocks of 4096 samples (one call with the whole input
// makes it queue all of it first, slower and far larger), then flushed.
bench::Measured soxr_resampler(uint32_t in, uint32_t out, double audio_seconds, unsigned long quality) {
  return bench::run_isolated([&](auto timed) {
    const auto input = speech_like(static_cast<std::size_t>(audio_seconds * in), 1);
    soxr_error_t error = nullptr;
    const soxr_t soxr = open_soxr(in, out, quality, error);
    if (error != nullptr) return false;
    const std::size_t room = static_cast<std::size_t>(static_cast<double>(input.size()) * out / in) + 1024;
    std::unique_ptr<float[]> output;
    std::size_t done = 0;
    // A fresh output buffer inside the timing, as Velmora's resampler returns one, with
    // the same advice for large pages, so that the figures compare the resampling.
    timed([&] {
      output.reset(new float[room]);
      common::advise_huge_pages(output.get(), room * sizeof(float));
      for (std::size_t at = 0; at <= input.size() && error == nullptr;) {
        const std::size_t n = std::min<std::size_t>(4096, input.size() - at);
        std::size_t used = 0, produced = 0;
        // A null input is the flush, after the last block.
        error = soxr_process(soxr, n > 0 ? input.data() + at : nullptr, n, &used, output.get() + done, room - done,
                             &produced);
        done += produced;
        if (n == 0) break;
        at += used;
      }
    });
    soxr_delete(soxr);
    return error == nullptr && done > 0;
  });
}

// The conversion alone: the input in calls of 4096 samples, each output written over
// memory already in use, so neither side pays for mapping fresh pages (which on a
// virtual machine can cost more than the conversion and varies from run to run).
constexpr std::size_t kStreamCall = 4096;

bench::Measured velmora_streamed(uint32_t in, uint32_t out, double audio_seconds) {
  return bench::run_isolated([&](auto timed) {
    const auto input = speech_like(static_cast<std::size_t>(audio_seconds * in), 1);
    auto resampler = orvale::resampler::Resampler::new_with_rates(in, out, 512);
    if (!resampler) return false;
    std::size_t produced = 0;
    timed([&] {
      for (std::size_t at = 0; at < input.size(); at += kStreamCall) {
        const std::size_t n = std::min(kStreamCall, input.size() - at);
        produced += resampler->process(std::span(input).subspan(at, n)).size();
      }
    });
    return produced > 0;
  });
}

bench::Measured soxr_streamed(uint32_t in, uint32_t out, double audio_seconds, unsigned long quality) {
  return bench::run_isolated([&](auto timed) {
    const auto input = speech_like(static_cast<std::size_t>(audio_seconds * in), 1);
    soxr_error_t error = nullptr;
    const soxr_t soxr = open_soxr(in, out, quality, error);
    if (error != nullptr) return false;
    std::vector<float> output(4 * kStreamCall);
    std::size_t done = 0;
    timed([&] {
      for (std::size_t at = 0; at < input.size() && error == nullptr;) {
        const std::size_t n = std::min(kStreamCall, input.size() - at);
        std::size_t used = 0, produced = 0;
        error = soxr_process(soxr, input.data() + at, n, &used, output.data(), output.size(), &produced);
        done += produced;
        at += used;
      }
    });
    soxr_delete(soxr);
    return error == nullptr && done > 0;
  });
}

// On a shared machine one run can meet a neighbour's burst of work or memory traffic.
constexpr int kRuns = 3;

template <typename Run>
bench::Measured best_of(Run run) {
  bench::Measured best;
  for (int i = 0; i < kRuns; ++i) {
    const bench::Measured m = run();
    if (!m.ok) return m;
    const long peak = std::max(best.peak_rss_kib, m.peak_rss_kib);
    if (!best.ok || m.seconds < best.seconds) best = m;
    best.peak_rss_kib = peak;
  }
  return best;
}

void print_row(const char* who, uint32_t in, uint32_t out, double audio_seconds, const bench::Measured& m,
               double reference_seconds) {
  if (!m.ok) {
    std::printf("resampler %6u -> %6u Hz, %-20s: failed\n", in, out, who);
    return;
  }
  std::printf("resampler %6u -> %6u Hz, %-20s: %8.1f x real time, peak RSS %6.1f MB", in, out, who,
              audio_seconds / m.seconds, static_cast<double>(m.peak_rss_kib) / 1024.0);
  if (reference_seconds > 0) std::printf(", Velmora runs at %.2f x its speed", m.seconds / reference_seconds);
  std::printf("\n");
}

void bench_resampler(double audio_seconds) {
  struct Case {
    uint32_t in, out;
    bool peer;
  };
  for (const Case& c : {Case{44100, 48000, true}, Case{16000, 48000, false}, Case{48000, 16000, true},
                        Case{48000, 44100, false}, Case{22050, 16000, false}}) {
    const bench::Measured ours = best_of([&] { return velmora_resampler(c.in, c.out, audio_seconds); });
    print_row("Velmora", c.in, c.out, audio_seconds, ours, 0.0);
    if (!c.peer || !ours.ok) continue;
    print_row("libsoxr LQ", c.in, c.out, audio_seconds,
              best_of([&] { return soxr_resampler(c.in, c.out, audio_seconds, SOXR_LQ); }), ours.seconds);
    print_row("libsoxr HQ", c.in, c.out, audio_seconds,
              best_of([&] { return soxr_resampler(c.in, c.out, audio_seconds, SOXR_HQ); }), ours.seconds);
    const bench::Measured streamed = best_of([&] { return velmora_streamed(c.in, c.out, audio_seconds); });
    print_row("Velmora, streamed", c.in, c.out, audio_seconds, streamed, 0.0);
    if (!streamed.ok) continue;
    print_row("libsoxr HQ, streamed", c.in, c.out, audio_seconds,
              best_of([&] { return soxr_streamed(c.in, c.out, audio_seconds, SOXR_HQ); }), streamed.seconds);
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
