// Resampler and audio loading speed, as multiples of real time (audio seconds per CPU
// second, on one thread, the wall figure beside it), each resampler figure beside
// libsoxr's in the same run, with the peak memory of each measurement; where libsoxr is
// the peer, also both streamed, the conversion alone, and on a downsampling each side's
// alias level measured, so that speeds of unlike quality are read as such. Each
// resampler figure is the best of three runs, its peak memory the largest. --quick: one
// minute of audio per case; otherwise ten minutes.

#include <algorithm>
#include <cmath>
#include <functional>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <soxr.h>

#include "bench/isolated_run.hpp"
#include "bench/machine_state.hpp"
#include "common/huge_pages.hpp"
#include "common/wav_writer.hpp"
#include "speech/dsp/resampler.hpp"
#include "src/audio/load_audio.hpp"
#include "tests/support/temp_folder.hpp"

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
    if (!best.ok || m.cpu_seconds < best.cpu_seconds) best = m;
    best.peak_rss_kib = peak;
  }
  return best;
}

// Whole-input conversion, for measuring what comes out rather than how fast.
using Convert = std::function<std::vector<float>(std::span<const float> input)>;

std::vector<float> velmora_convert(uint32_t in, uint32_t out, std::span<const float> input) {
  auto resampler = orvale::resampler::Resampler::new_with_rates(in, out, 512);
  return resampler ? resampler->process(input) : std::vector<float>{};
}

std::vector<float> soxr_convert(uint32_t in, uint32_t out, unsigned long quality, std::span<const float> input) {
  soxr_error_t error = nullptr;
  const soxr_t soxr = open_soxr(in, out, quality, error);
  if (error != nullptr) return {};
  std::vector<float> output(static_cast<std::size_t>(static_cast<double>(input.size()) * out / in) + 1024);
  std::size_t done = 0;
  for (std::size_t at = 0; at <= input.size() && error == nullptr;) {
    const std::size_t n = std::min<std::size_t>(4096, input.size() - at);
    std::size_t used = 0, produced = 0;
    error = soxr_process(soxr, n > 0 ? input.data() + at : nullptr, n, &used, output.data() + done,
                         output.size() - done, &produced);
    done += produced;
    if (n == 0) break;
    at += used;
  }
  soxr_delete(soxr);
  output.resize(error == nullptr ? done : 0);
  return output;
}

double rms(std::span<const float> v) {
  double sum = 0.0;
  for (const float x : v) sum += static_cast<double>(x) * x;
  return v.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(v.size()));
}

// The worst alias of a downsampling in dB: a tone above the output's Nyquist frequency
// (from 10 % above it to 95 % of the input's) should leave nothing, so whatever comes
// out of the steady middle of the output is alias; its level against the tone's.
double alias_level_db(uint32_t in, uint32_t out, const Convert& convert) {
  double worst = -300.0;
  const double lowest = 0.55 * out, highest = 0.475 * in;
  for (int step = 0; step <= 8; ++step) {
    const double hz = lowest + (highest - lowest) * step / 8.0;
    std::vector<float> tone(in);  // one second
    for (std::size_t i = 0; i < tone.size(); ++i)
      tone[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / in));
    const std::vector<float> converted = convert(tone);
    if (converted.size() < 4) return NAN;
    const std::span<const float> middle = std::span(converted).subspan(converted.size() / 4, converted.size() / 2);
    worst = std::max(worst, 20.0 * std::log10(std::max(rms(middle), 1e-15) / rms(tone)));
  }
  return worst;
}

// Speeds in CPU time on one core; the quality, where measured, beside the speed.
void print_row(const char* who, uint32_t in, uint32_t out, double audio_seconds, const bench::Measured& m,
               double reference_cpu_seconds, std::optional<double> alias_db = std::nullopt) {
  if (!m.ok) {
    std::printf("resampler %6u -> %6u Hz, %-20s: failed\n", in, out, who);
    return;
  }
  std::printf("resampler %6u -> %6u Hz, %-20s: %8.1f x real time CPU (wall %8.1f x), peak RSS %6.1f MB", in, out, who,
              audio_seconds / m.cpu_seconds, audio_seconds / m.seconds, static_cast<double>(m.peak_rss_kib) / 1024.0);
  if (alias_db) std::printf(", aliases at %.1f dB", *alias_db);
  if (reference_cpu_seconds > 0) std::printf(", Velmora runs at %.2f x its speed", m.cpu_seconds / reference_cpu_seconds);
  std::printf("\n");
}

void bench_resampler(double audio_seconds) {
  struct Case {
    uint32_t in, out;
    bool peer;
  };
  struct Peer {
    const char* name;
    unsigned long quality;
  };
  // QQ (cubic interpolation) is the recipe nearest Velmora's converter in quality.
  constexpr Peer kPeers[] = {{"libsoxr QQ", SOXR_QQ}, {"libsoxr LQ", SOXR_LQ}, {"libsoxr HQ", SOXR_HQ}};
  for (const Case& c : {Case{44100, 48000, true}, Case{16000, 48000, false}, Case{48000, 16000, true},
                        Case{48000, 44100, false}, Case{22050, 16000, false}}) {
    const bool downsampling = c.out < c.in;
    const auto quality = [&](const Convert& convert) {
      return downsampling ? std::optional<double>(alias_level_db(c.in, c.out, convert)) : std::nullopt;
    };
    const bench::Measured ours = best_of([&] { return velmora_resampler(c.in, c.out, audio_seconds); });
    print_row("Velmora", c.in, c.out, audio_seconds, ours, 0.0,
              c.peer ? quality([&](std::span<const float> x) { return velmora_convert(c.in, c.out, x); })
                     : std::nullopt);
    if (!c.peer || !ours.ok) continue;
    for (const Peer& peer : kPeers) {
      print_row(peer.name, c.in, c.out, audio_seconds,
                best_of([&] { return soxr_resampler(c.in, c.out, audio_seconds, peer.quality); }), ours.cpu_seconds,
                quality([&](std::span<const float> x) { return soxr_convert(c.in, c.out, peer.quality, x); }));
    }
    const bench::Measured streamed = best_of([&] { return velmora_streamed(c.in, c.out, audio_seconds); });
    print_row("Velmora, streamed", c.in, c.out, audio_seconds, streamed, 0.0);
    if (!streamed.ok) continue;
    print_row("libsoxr QQ, streamed", c.in, c.out, audio_seconds,
              best_of([&] { return soxr_streamed(c.in, c.out, audio_seconds, SOXR_QQ); }), streamed.cpu_seconds);
    print_row("libsoxr HQ, streamed", c.in, c.out, audio_seconds,
              best_of([&] { return soxr_streamed(c.in, c.out, audio_seconds, SOXR_HQ); }), streamed.cpu_seconds);
  }
}

void bench_loading(double audio_seconds) {
  const test_support::TempFolder dir("signal-bench");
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
    const double cpu_start = bench::cpu_seconds();
    auto loaded = velmora_lib::audio::load_audio_file(path, (dir / "no_denoiser.onnx").string());
    const double cpu = bench::cpu_seconds() - cpu_start;
    const double wall = seconds_since(start);
    if (!loaded) {
      std::printf("loading %s: %s\n", c.name, loaded.error().c_str());
      continue;
    }
    std::printf("loading %s (no denoiser): %8.1f x real time CPU (%.0f s of audio in %.3f s CPU, %.3f s wall)\n",
                c.name, audio_seconds / cpu, audio_seconds, cpu, wall);
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  for (int i = 1; i < argc; ++i) quick = quick || std::strcmp(argv[i], "--quick") == 0;
  const double audio_seconds = quick ? 60.0 : 600.0;
  bench::print_machine_state("signal bench");
  std::printf("signal bench: %.0f s of audio per case\n", audio_seconds);
  bench_resampler(audio_seconds);
  bench_loading(audio_seconds);
  return 0;
}
