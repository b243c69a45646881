// The shipped denoiser beside Debian's WebRTC noise suppressor (levels high and very
// high) on the same espeak-ng speech with white, pink and babble-like noise: the SNR
// against the clean speech after each one's delay is taken out, at 0, 5 and 10 dB
// input, and on the clean speech itself; then speed as a multiple of real time on one
// core, the shipped one driven through AudioDenoiser as audio loading drives it
// (pieces of 512 samples, 100 dB), with and without loading the model.
// --quick: each speed figure from one pass; otherwise the best of five.
// --model <file>: another model with the same tensor contract in place of the shipped one.

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include "common/wav_reader.hpp"
#include "speech/dsp/denoiser.hpp"
#include "tests/speech/dsp/denoiser_quality.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Processor = std::function<std::vector<float>(std::span<const float>)>;
using denoiser_quality::snr_db;

constexpr std::size_t kRate = 48'000;
constexpr std::size_t kPiece = 512;
constexpr std::size_t kWebrtcFrame = 480;  // it takes 10 ms at a time
constexpr std::size_t kMaxDelay = 2048;

std::vector<float> fixture(const std::string& name) {
  auto reader = common::wav::WavReader::open(VELMORA_FIXTURE_DIR "/denoiser_speech/" + name + ".wav");
  if (!reader) {
    std::fprintf(stderr, "%s\n", reader.error().c_str());
    std::exit(1);
  }
  auto samples = reader->read_f32();
  if (!samples) std::exit(1);
  return std::move(samples).value();
}

std::vector<float> run_shipped(const std::string& model, std::span<const float> signal) {
  auto denoiser = orvale::denoiser::AudioDenoiser::create(model);
  if (!denoiser) {
    std::fprintf(stderr, "%s\n", denoiser.error().c_str());
    std::exit(1);
  }
  std::vector<float> out;
  out.reserve(signal.size());
  for (std::size_t at = 0; at < signal.size(); at += kPiece) {
    auto cleaned = denoiser->process_buffer(signal.subspan(at, std::min(kPiece, signal.size() - at)), 100.0F);
    if (!cleaned) std::exit(1);
    out.insert(out.end(), cleaned->begin(), cleaned->end());
  }
  return out;
}

std::vector<float> run_webrtc(webrtc::NoiseSuppression::Level level, std::span<const float> signal) {
  std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
  apm->noise_suppression()->set_level(level);
  apm->noise_suppression()->Enable(true);
  const webrtc::StreamConfig config(static_cast<int>(kRate), 1, false);
  std::vector<float> out(signal.begin(), signal.end());
  out.resize(out.size() / kWebrtcFrame * kWebrtcFrame);
  for (std::size_t at = 0; at < out.size(); at += kWebrtcFrame) {
    float* channel = out.data() + at;
    if (apm->ProcessStream(&channel, config, config, &channel) != 0) std::exit(1);
  }
  return out;
}

// The delay that best lines the output of the clean speech up with its input.
std::size_t delay_of(const Processor& process, std::span<const float> clean) {
  const std::vector<float> out = process(clean);
  std::size_t best = 0;
  double best_snr = -1e9;
  for (std::size_t d = 0; d <= kMaxDelay; ++d) {
    const double snr = snr_db(clean.first(clean.size() - kMaxDelay), out, d);
    if (snr > best_snr) {
      best_snr = snr;
      best = d;
    }
  }
  return best;
}

std::vector<float> mix(std::span<const float> clean, std::span<const float> noise, double snr) {
  auto noisy = denoiser_quality::mix(clean, noise, snr);
  if (!noisy) {
    std::fprintf(stderr, "%s\n", noisy.error().c_str());
    std::exit(1);
  }
  return std::move(noisy).value();
}

// Seconds of audio per wall second, best of `passes`.
double real_time_factor(const Processor& process, std::span<const float> signal, int passes) {
  double best = 1e9;
  for (int i = 0; i < passes; ++i) {
    const auto start = Clock::now();
    const std::vector<float> out = process(signal);
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    if (out.empty()) std::exit(1);
  }
  return static_cast<double>(signal.size()) / kRate / best;
}

// Frames only: the model loaded once before the clock starts.
double frames_real_time_factor(const std::string& model, std::span<const float> signal, int passes) {
  double best = 1e9;
  for (int i = 0; i < passes; ++i) {
    auto denoiser = orvale::denoiser::AudioDenoiser::create(model);
    if (!denoiser) std::exit(1);
    const auto start = Clock::now();
    for (std::size_t at = 0; at < signal.size(); at += kPiece) {
      if (!denoiser->process_buffer(signal.subspan(at, std::min(kPiece, signal.size() - at)), 100.0F)) std::exit(1);
    }
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return static_cast<double>(signal.size()) / kRate / best;
}

void pin_to_one_core() {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  sched_setaffinity(0, sizeof one, &one);
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  std::string model = VELMORA_DENOISER_MODEL;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) quick = true;
    if (std::strcmp(argv[i], "--model") == 0 && i + 1 < argc) model = argv[++i];
  }
  pin_to_one_core();

  struct Row {
    const char* name;
    Processor process;
  };
  const Row rows[] = {
      {"Velmora", [&](std::span<const float> s) { return run_shipped(model, s); }},
      {"WebRTC NS high", [](std::span<const float> s) { return run_webrtc(webrtc::NoiseSuppression::kHigh, s); }},
      {"WebRTC NS very high",
       [](std::span<const float> s) { return run_webrtc(webrtc::NoiseSuppression::kVeryHigh, s); }},
  };
  const std::vector<float> clean = fixture("clean");
  const char* noises[] = {"white", "pink", "babble"};
  const double snrs[] = {0.0, 5.0, 10.0};

  std::printf("Denoiser quality: SNR gain in dB against the clean speech (output SNR - input SNR)\n");
  std::printf("%-20s %6s %6s", "", "delay", "clean");
  for (const char* noise : noises) {
    for (double snr : snrs) std::printf(" %7s%-2.0f", noise, snr);
  }
  std::printf("\n");
  for (const Row& row : rows) {
    const std::size_t delay = delay_of(row.process, clean);
    std::printf("%-20s %6zu %6.2f", row.name, delay, snr_db(clean, row.process(clean), delay));
    for (const char* noise : noises) {
      const std::vector<float> noise_samples = fixture(noise);
      for (double snr : snrs) {
        const std::vector<float> noisy = mix(clean, noise_samples, snr);
        std::printf(" %9.2f", snr_db(clean, row.process(noisy), delay) - snr_db(clean, noisy, 0));
      }
    }
    std::printf("\n");
  }
  std::printf("(clean: SNR of the clean speech's output against itself, in dB)\n\n");

  const int passes = quick ? 1 : 5;
  std::vector<float> speed_input;
  const std::vector<float> noisy = mix(clean, fixture("babble"), 5.0);
  for (int i = 0; i < (quick ? 1 : 8); ++i) speed_input.insert(speed_input.end(), noisy.begin(), noisy.end());
  std::printf("Denoiser speed on one core, %.0f s of noisy speech (x real time)\n",
              static_cast<double>(speed_input.size()) / kRate);
  std::printf("%-20s %12s %12s\n", "", "with load", "frames only");
  std::printf("%-20s %12.1f %12.1f\n", rows[0].name, real_time_factor(rows[0].process, speed_input, passes),
              frames_real_time_factor(model, speed_input, passes));
  for (const Row& row : std::span(rows).subspan(1)) {
    std::printf("%-20s %12.1f %12s\n", row.name, real_time_factor(row.process, speed_input, passes), "-");
  }
  return 0;
}
