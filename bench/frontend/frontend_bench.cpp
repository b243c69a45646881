// Voice-activity and front-end speed on one thread: VAD frames per CPU second beside
// WebRTC's C detector on the same frames (each with its peak memory) on three signals
// (bursts in digital silence, over a noise floor, continuous speech), and the
// front end of a synthetic two-sided meeting (load both recordings, resample where
// needed, detect speech, merge turns; no denoiser) as a multiple of real time, with
// the time it takes for one hour, with its peak memory, and beside it a plain streaming
// prototype of the same steps on the same files; 10-minute, 1-hour and 3-hour meetings.
// --quick: a 5-minute meeting. --hour: the front end of a one-hour meeting only, both
// sides at 48 kHz and then the remote side at 44.1 kHz.

#include "bench/frontend/streaming_peer.hpp"
#include "bench/frontend/webrtc_vad.hpp"
#include "bench/isolated_run.hpp"
#include "bench/machine_state.hpp"
#include "common/wav_writer.hpp"
#include "src/audio/load_audio.hpp"
#include "src/audio/speech_detection.hpp"
#include "src/segments/merged_recording.hpp"
#include "src/segments/turn_merging.hpp"
#include "tests/support/temp_folder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using bench::cpu_seconds;

// Speech-like bursts: coloured noise under a syllable-rate envelope, voiced harmonics.
void speak(std::vector<float>& out, std::size_t from, std::size_t to, std::mt19937& gen) {
  std::normal_distribution<float> noise(0.0f, 0.05f);
  float low = 0.0f;
  for (std::size_t i = from; i < to && i < out.size(); ++i) {
    const double t = static_cast<double>(i) / 48000.0;
    const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 4.0 * t);
    const double voiced = 0.2 * std::sin(2 * M_PI * 130.0 * t) + 0.1 * std::sin(2 * M_PI * 260.0 * t);
    low = 0.8f * low + 0.2f * noise(gen);
    out[i] = static_cast<float>(envelope * voiced) + low;
  }
}

// One side of a meeting: the sides take turns of 4 to 12 s with pauses of up to 2 s,
// digital silence while the other side speaks.
std::vector<float> meeting_side(double seconds, int side) {
  std::vector<float> out(static_cast<std::size_t>(seconds * 48000.0), 0.0f);
  std::mt19937 gen(17);
  std::uniform_real_distribution<double> turn(4.0, 12.0), pause(0.2, 2.0);
  double t = 0.5;
  for (int speaker = 0; t < seconds; speaker = 1 - speaker) {
    const double length = turn(gen);
    if (speaker == side) {
      for (double at = t; at < t + length;) {
        const double phrase = std::min(t + length - at, turn(gen) / 3);
        speak(out, static_cast<std::size_t>(at * 48000), static_cast<std::size_t>((at + phrase) * 48000), gen);
        at += phrase + pause(gen) / 4;
      }
    }
    t += length + pause(gen);
  }
  return out;
}

bool write_recording(const fs::path& path, const std::vector<float>& samples, std::uint32_t rate) {
  auto writer = common::wav::FloatWavWriter::create(path.string(), rate, 1);
  if (!writer) return false;
  return writer->write_samples(samples).ok() && writer->finalize().ok();
}

std::vector<float> every_nth_resampled(const std::vector<float>& samples, std::uint32_t rate) {
  // A crude rate change, enough to make the loading resample.
  std::vector<float> out(static_cast<std::size_t>(static_cast<double>(samples.size()) * rate / 48000.0));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = samples[i * 48000 / rate];
  return out;
}

// The signals the detector meets. Exact zeros between bursts let it skip frames once
// settled, which a microphone's noise floor or continuous speech never allows.
enum class VadSignal { bursts_in_digital_silence, bursts_over_noise_floor, continuous_speech };

struct VadSignalCase {
  VadSignal signal;
  const char* name;
};

constexpr VadSignalCase kVadSignals[] = {
    {VadSignal::bursts_in_digital_silence, "bursts, exact zeros between"},
    {VadSignal::bursts_over_noise_floor, "bursts over a mic noise floor"},
    {VadSignal::continuous_speech, "continuous speech"},
};

// Speech bursts of 12 frames every 20 (or throughout), between them digital silence or
// a microphone's noise floor (white noise near -66 dBFS, a few 16-bit steps).
std::vector<std::int16_t> vad_signal(std::size_t frames, VadSignal kind) {
  std::vector<float> signal(frames * 1440, 0.0f);
  std::mt19937 gen(3);
  if (kind == VadSignal::continuous_speech) {
    speak(signal, 0, signal.size(), gen);
  } else {
    for (std::size_t f = 0; f < frames; f += 20) speak(signal, f * 1440, (f + 12) * 1440, gen);
  }
  if (kind == VadSignal::bursts_over_noise_floor) {
    std::normal_distribution<float> floor(0.0f, 5e-4f);
    for (float& x : signal) x += floor(gen);
  }
  std::vector<std::int16_t> pcm(signal.size());
  for (std::size_t i = 0; i < signal.size(); ++i) pcm[i] = velmora_lib::audio::to_pcm16(signal[i]);
  return pcm;
}

// Speeds in CPU time on one core, the wall figure beside it.
void print_vad_row(const char* who, const char* signal, std::size_t frames, const bench::Measured& m,
                   double reference_cpu_seconds) {
  if (!m.ok) {
    std::printf("VAD 30 ms frames at 48 kHz, %-30s, %-7s: failed\n", signal, who);
    return;
  }
  std::printf(
      "VAD 30 ms frames at 48 kHz, %-30s, %-7s: %8.0f frames/s CPU (%6.0f x real time; wall %6.0f x), peak RSS "
      "%5.1f MB",
      signal, who, static_cast<double>(frames) / m.cpu_seconds, static_cast<double>(frames) * 0.03 / m.cpu_seconds,
      static_cast<double>(frames) * 0.03 / m.seconds, static_cast<double>(m.peak_rss_kib) / 1024.0);
  if (reference_cpu_seconds > 0)
    std::printf(", Velmora runs at %.2f x its speed", m.cpu_seconds / reference_cpu_seconds);
  std::printf("\n");
}

void bench_vad_on(std::size_t frames, const VadSignalCase& signal) {
  const bench::Measured ours = bench::run_isolated([&](auto timed) {
    const std::vector<std::int16_t> pcm = vad_signal(frames, signal.signal);
    auto vad = velmora_lib::audio::make_voice_activity_detector();
    std::size_t speech = 0;
    timed([&] {
      for (std::size_t f = 0; f < frames; ++f) {
        speech += vad.predict_48khz(std::span<const std::int16_t>(pcm).subspan(f * 1440, 1440)).is_speech() ? 1 : 0;
      }
    });
    return speech > 0;
  });
  print_vad_row("Velmora", signal.name, frames, ours, 0.0);
  const bench::Measured webrtc = bench::run_isolated([&](auto timed) {
    const std::vector<std::int16_t> pcm = vad_signal(frames, signal.signal);
    WebRtcVadInst* vad = WebRtcVad_Create();
    if (vad == nullptr || WebRtcVad_Init(vad) != 0 || WebRtcVad_set_mode(vad, 0) != 0) return false;
    std::size_t speech = 0;
    bool failed = false;
    timed([&] {
      for (std::size_t f = 0; f < frames; ++f) {
        const int answer = WebRtcVad_Process(vad, 48000, pcm.data() + f * 1440, 1440);
        failed = failed || answer < 0;
        speech += answer == 1 ? 1 : 0;
      }
    });
    WebRtcVad_Free(vad);
    return !failed && speech > 0;
  });
  print_vad_row("WebRTC", signal.name, frames, webrtc, ours.ok ? ours.cpu_seconds : 0.0);
}

void bench_vad(std::size_t frames) {
  for (const VadSignalCase& signal : kVadSignals) bench_vad_on(frames, signal);
}

struct Timing {
  double load = 0, detect = 0, merge = 0, write = 0;  // CPU time of each step
  std::size_t turns = 0;
};

// The front end as the meeting transcription runs it, up to the merged recording; the
// loading takes each recording's peak, the detection reads it again, and the turns are
// kept by place until the merged recording reads their samples once more.
bool run_front_end(const fs::path& user_path, const fs::path& remote_path, const fs::path& merged_path,
                   Timing& timing) {
  const std::string no_denoiser = (user_path.parent_path() / "no-denoiser.onnx").string();
  double start = cpu_seconds();
  const std::string scratch = user_path.parent_path().string();
  auto user = velmora_lib::audio::ConditionedRecording::open(user_path.string(), no_denoiser, scratch);
  auto remote = velmora_lib::audio::ConditionedRecording::open(remote_path.string(), no_denoiser, scratch);
  timing.load = cpu_seconds() - start;
  if (!user.ok() || !remote.ok()) return false;
  start = cpu_seconds();
  auto runs = velmora_lib::audio::detect_speech_runs_side_by_side(*user, *remote, 48000);
  if (!runs.ok()) return false;
  timing.detect = cpu_seconds() - start;
  start = cpu_seconds();
  const auto turns = velmora_lib::segments::merge_runs(std::move(runs->user), std::move(runs->remote), 0.0f, 0.0f);
  timing.merge = cpu_seconds() - start;
  timing.turns = turns.size();
  start = cpu_seconds();
  const velmora_lib::segments::SideReader read = [&](std::uint8_t side, std::size_t first, std::span<float> out) {
    return (side == velmora_lib::segments::kUserSide ? *user : *remote).read(first, out);
  };
  const bool saved = velmora_lib::segments::save_merged_audio(turns, read, merged_path.string()).ok();
  timing.write = cpu_seconds() - start;
  return saved;
}

// One front end's run in a process of its own: whether it succeeded, its wall and CPU
// time, and what it reports of itself.
template <typename Details>
struct Run {
  bool ok = false;
  double seconds = 0, cpu = 0;
  Details details{};
};

// `work(details)` in a child, its progress lines kept out of the figures.
template <typename Details, typename Work>
std::optional<bench::FromChild<Run<Details>>> run_measured(Work work) {
  return bench::run_in_child([&work] {
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, 1);
    ::close(null_fd);
    Run<Details> run;
    const auto start = std::chrono::steady_clock::now();
    const double cpu_before = cpu_seconds();
    run.ok = work(run.details);
    run.cpu = cpu_seconds() - cpu_before;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fflush(stdout);
    std::cout.flush();
    return run;
  });
}

bool same_bytes(const fs::path& a, const fs::path& b) {
  std::ifstream first(a, std::ios::binary), second(b, std::ios::binary);
  return first && second &&
         std::equal(std::istreambuf_iterator<char>(first), std::istreambuf_iterator<char>(),
                    std::istreambuf_iterator<char>(second), std::istreambuf_iterator<char>());
}

void print_peer_row(const char* label, double seconds, double our_cpu, const fs::path& dir) {
  const auto peer = run_measured<std::size_t>([&dir](std::size_t& turns) {
    return bench::frontend::run_streaming_peer(dir / "user.wav", dir / "remote.wav", dir / "peer.wav", turns);
  });
  if (!peer || !peer->value.ok) {
    std::printf("front end (%s), %6.0f s meeting, streaming peer: failed\n", label, seconds);
    return;
  }
  const Run<std::size_t>& p = peer->value;
  std::printf(
      "front end (%s), %6.0f s meeting, streaming peer: %.3f s (CPU %.3f s), CPU %.2f s per hour, peak RSS %.0f MB, "
      "%zu turns; Velmora takes %.2f x its CPU time, merged recording %s\n",
      label, seconds, p.seconds, p.cpu, p.cpu * 3600.0 / seconds, static_cast<double>(peer->peak_rss_kib) / 1024.0,
      p.details, our_cpu / p.cpu, same_bytes(dir / "merged.wav", dir / "peer.wav") ? "identical" : "DIFFERS");
}

void bench_front_end(double seconds, const char* label, std::uint32_t remote_rate) {
  const test_support::TempFolder folder("frontend-bench");
  const fs::path& dir = folder.path();
  // Written by a process of its own, so the measured one starts small.
  const bench::Measured written = bench::run_isolated([&](auto) {
    if (!write_recording(dir / "user.wav", meeting_side(seconds, 0), 48000)) return false;
    const std::vector<float> remote = meeting_side(seconds, 1);
    return write_recording(dir / "remote.wav", remote_rate == 48000 ? remote : every_nth_resampled(remote, remote_rate),
                           remote_rate);
  });
  if (!written.ok) {
    std::printf("front end (%s): could not write the recordings in %s\n", label, dir.c_str());
    return;
  }
  const auto ours = run_measured<Timing>([&dir](Timing& timing) {
    return run_front_end(dir / "user.wav", dir / "remote.wav", dir / "merged.wav", timing);
  });
  if (!ours || !ours->value.ok) {
    std::printf("front end (%s), %.0f s meeting: failed\n", label, seconds);
    return;
  }
  const Run<Timing>& m = ours->value;
  const Timing& t = m.details;
  std::printf("front end (%s), %6.0f s meeting, CPU: load %.3f s, VAD %.3f s, merge %.3f s, write %.3f s, %zu turns\n",
              label, seconds, t.load, t.detect, t.merge, t.write, t.turns);
  std::printf(
      "front end (%s), %6.0f s meeting: %.3f s (CPU %.3f s), %.0f x real time (CPU), CPU %.2f s per hour "
      "(target under %.0f s), peak RSS %.0f MB (recordings %.0f MB)\n",
      label, seconds, m.seconds, m.cpu, seconds / m.cpu, m.cpu * 3600.0 / seconds, remote_rate == 48000 ? 2.0 : 4.0,
      static_cast<double>(ours->peak_rss_kib) / 1024.0, 2 * seconds * 48000 * 4 / (1 << 20));
  // The peer reads 48 kHz float recordings only.
  if (remote_rate == 48000) print_peer_row(label, seconds, m.cpu, dir);
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const bool hour = argc > 1 && std::strcmp(argv[1], "--hour") == 0;
  bench::print_machine_state("front-end bench");
  if (hour) {
    bench_front_end(3600.0, "both sides 48 kHz", 48000);
    bench_front_end(3600.0, "remote side 44.1 kHz", 44100);
    return 0;
  }
  bench_vad(quick ? 5000 : 20000);
  if (quick) {
    bench_front_end(300.0, "both sides 48 kHz", 48000);
    bench_front_end(300.0, "remote side 44.1 kHz", 44100);
    return 0;
  }
  for (const double seconds : {600.0, 3600.0, 10800.0}) bench_front_end(seconds, "both sides 48 kHz", 48000);
  bench_front_end(600.0, "remote side 44.1 kHz", 44100);
  return 0;
}
