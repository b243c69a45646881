// Meeting transcription with the synthetic models: wall and CPU time per stage of the
// command's own path for a two-sided meeting (10 minutes, 1 minute with --quick) built
// from the espeak-ng fixture recordings, and the real-time factor of the whole command;
// then the features alone on one core beside the same steps written plainly on FFTW.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench/asr/plain_features.hpp"
#include "bench/machine_state.hpp"
#include "common/wav_reader.hpp"
#include "common/wav_writer.hpp"
#include "speech/asr/features.hpp"
#include "speech/asr/tdt/decoder.hpp"
#include "speech/asr/tdt/model.hpp"
#include "speech/asr/tdt/vocab.hpp"
#include "speech/asr/timestamps.hpp"
#include "speech/transcriber/file_transcriber.hpp"
#include "src/audio/load_audio.hpp"
#include "src/audio/speech_detection.hpp"
#include "src/segments/turn_merging.hpp"
#include "src/segments/turn_samples.hpp"
#include "src/transcription/transcribe_meeting.hpp"
#include "tests/support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The fixture root comes from the build as VELMORA_FIXTURE_DIR.
const std::string kFixtures = VELMORA_FIXTURE_DIR;
const std::string kTdt = kFixtures + "/tdt_models/tdt_scripted";
const std::string kDenoiser = kFixtures + "/meeting/passthrough_denoiser.onnx";

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Wall and CPU time of one stage, summed over its runs.
struct Spent {
  double wall = 0, cpu = 0;
};

class Timer {
 public:
  // Times the enclosing scope: the destructor adds wall and CPU time to the given Spent. Each
  // braced block below therefore charges exactly one stage, and repeated blocks add up.
  explicit Timer(Spent& into) : into_(into), start_(Clock::now()), cpu_start_(bench::cpu_seconds()) {}
  ~Timer() {
    into_.wall += seconds_since(start_);
    into_.cpu += bench::cpu_seconds() - cpu_start_;
  }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

 private:
  Spent& into_;
  Clock::time_point start_;
  double cpu_start_;
};

// Progress lines of the pipeline go nowhere while it is measured.
class QuietStdout {
 public:
  // Flushes first so that text already buffered reaches the real stdout, then points descriptors 1
  // and 2 at /dev/null and keeps copies of both to restore.
  QuietStdout() {
    std::fflush(stdout);
    saved_ = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
    saved_err_ = dup(2);
    const int null_err = open("/dev/null", O_WRONLY);
    dup2(null_err, 2);
    close(null_err);
  }
  ~QuietStdout() {
    // Flushed while still redirected, so text buffered during the quiet stretch is discarded
    // rather than printed afterwards.
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_, 1);
    dup2(saved_err_, 2);
    close(saved_);
    close(saved_err_);
  }

 private:
  int saved_ = -1, saved_err_ = -1;
};

// Any open or read failure gives an empty vector, which main treats as missing fixtures.
std::vector<float> read_fixture(const std::string& path) {
  auto reader = common::wav::WavReader::open(path);
  if (!reader.ok()) return {};
  auto samples = reader->read_f32();
  return samples.ok() ? std::move(*samples) : std::vector<float>{};
}

bool write_recording(const std::string& path, const std::vector<float>& piece, double seconds) {
  auto writer = common::wav::FloatWavWriter::create(path);
  if (!writer.ok()) return false;
  // The piece repeats until the given seconds at 48 kHz are written, with the last copy cut short.
  // 60 s is 2,880,000 samples, so a 50,000-sample piece is written 57 times whole and once as
  // 30,000 samples.
  const auto total = static_cast<std::size_t>(seconds * 48000.0);
  for (std::size_t written = 0; written < total; written += piece.size()) {
    const std::size_t n = std::min(piece.size(), total - written);
    if (!writer->write_samples(std::span<const float>(piece.data(), n)).ok()) return false;
  }
  return writer->finalize().ok();
}

struct Stages {
  Spent loading, loading_without_denoiser, vad, merging;
  Spent turn_samples, turn_files, turn_reading, model_loading, features, model_runs, decoding;
  // The turns long enough to be recognised, counted by measure_turns.
  std::size_t turns = 0;
};

// Replays each turn's steps, timing each into its own stage: samples read, a temporary WAV written
// and read back, model and vocabulary loaded, features, the model run and decoding. A failed step
// stops the measuring of all later turns, except failed features, which skip to the next turn.
void measure_turns(const std::vector<velmora_lib::segments::PieceTurn>& merged,
                   const velmora_lib::segments::SideReader& read, const fs::path& temp, Stages& stages) {
  const talvex::config::PreprocessorConfig settings = talvex::config::PreprocessorConfig::tdt();
  std::vector<float> samples;
  for (std::size_t i = 0; i < merged.size(); ++i) {
    const auto& turn = merged[i];
    // Turns below kShortestTurnSeconds are skipped and not counted in turns.
    if (turn.end - turn.start < velmora_lib::transcription::kShortestTurnSeconds) continue;
    ++stages.turns;
    const std::string path = (temp / ("turn_" + std::to_string(i) + ".wav")).string();
    {
      Timer timer(stages.turn_samples);
      if (!velmora_lib::segments::turn_samples(turn, read, samples).ok()) return;
    }
    {
      Timer timer(stages.turn_files);
      auto writer = common::wav::FloatWavWriter::create(path);
      if (!writer.ok() || !writer->write_samples(samples).ok() || !writer->finalize().ok()) return;
    }
    // Results are held in optionals so that they are built inside the timed block yet outlive it.
    std::optional<decltype(orvale::parakeet::FileTranscriber::read_audio(path))> audio;
    {
      Timer timer(stages.turn_reading);
      audio.emplace(orvale::parakeet::FileTranscriber::read_audio(path));
    }
    // The file is removed before the read result is checked, so a failed read leaves nothing
    // behind.
    fs::remove(path);
    if (!audio->ok()) return;

    std::optional<decltype(talvex::model_tdt::ParakeetTDTModel::from_pretrained(kTdt, {}))> model;
    std::optional<decltype(talvex::vocab::Vocabulary::from_file(kTdt))> vocabulary;
    {
      // Loaded anew for every turn, so model_loading sums over all turns and main also reports it
      // per turn.
      Timer timer(stages.model_loading);
      model.emplace(talvex::model_tdt::ParakeetTDTModel::from_pretrained(kTdt, {}));
      vocabulary.emplace(talvex::vocab::Vocabulary::from_file(kTdt + "/vocab.txt"));
    }
    if (!model->ok() || !vocabulary->ok()) return;
    const talvex::decoder_tdt::ParakeetTDTDecoder decoder(std::move(**vocabulary));

    std::optional<decltype(talvex::audio::extract_features_raw(std::move((*audio)->samples), 16000, 1, settings))> features;
    {
      Timer timer(stages.features);
      features.emplace(talvex::audio::extract_features_raw(std::move((*audio)->samples), 16000, 1, settings));
    }
    if (!features->ok()) continue;

    std::optional<decltype((*model)->forward(**features))> decoded;
    {
      Timer timer(stages.model_runs);
      decoded.emplace((*model)->forward(**features));
    }
    if (!decoded->ok()) return;

    // This timer covers the rest of the loop body, through the timestamp grouping.
    Timer timer(stages.decoding);
    auto pieces = decoder.decode_with_timestamps((*decoded)->token_ids, (*decoded)->frame_indices,
                                                 (*decoded)->durations, 160, 16000);
    auto sentences =
        talvex::timestamps::process_timestamps(pieces.tokens, talvex::timestamps::TimestampMode::Sentences);
  }
}

// A signal of `seconds` at 16 kHz: a tone with a little noise.
std::vector<float> feature_signal(double seconds) {
  // A 60 s signal gives 960,000 samples; the noise term cycles through 13 levels, so every run
  // sees the same signal.
  std::vector<float> signal(static_cast<std::size_t>(seconds * 16000.0));
  for (std::size_t i = 0; i < signal.size(); ++i)
    signal[i] = 0.3F * std::sin(0.05F * static_cast<float>(i)) + 0.01F * static_cast<float>((i * 7919) % 13) / 13.0F;
  return signal;
}

// Multiples of real time in CPU time of one thread: runs of `extract` for about a
// second of CPU time.
double real_time_multiple(const std::vector<float>& signal, const std::function<bool()>& extract) {
  // Repeats extract until one CPU second has passed, then divides the seconds of audio handled by
  // the CPU time used. A 60 s signal run 50 times in 1.5 s gives 2000 × real time; a failed run
  // gives 0.
  const double start = bench::cpu_seconds();
  int runs = 0;
  do {
    if (!extract()) return 0.0;
    ++runs;
  } while (bench::cpu_seconds() - start < 1.0);
  return static_cast<double>(signal.size()) / 16000.0 * runs / (bench::cpu_seconds() - start);
}

// The features and their plain FFTW peer on one core, taking turns three times, the
// best of each: a neighbour's burst then slows both alike or neither.
void feature_rows(double seconds) {
  const std::vector<float> signal = feature_signal(seconds);
  const auto settings = talvex::config::PreprocessorConfig::tdt();
  double ours = 0.0, peer = 0.0;
  // Each turn measures both extractors in alternation and keeps the best result of each.
  for (int turn = 0; turn < 3; ++turn) {
    ours = std::max(ours, real_time_multiple(signal, [&] {
                      return talvex::audio::extract_features_raw(signal, 16000, 1, settings).ok();
                    }));
    peer = std::max(peer, real_time_multiple(signal, [&] {
                      return !bench::plain_fftw_features(signal, settings).empty();
                    }));
  }
  std::printf("  features on one core (CPU time, best of 3): %.0f x real time (target 2000 x: %s)\n", ours,
              ours >= 2000.0 ? "met" : "NOT met");
  // The ratio is printed as 0 when the peer gave 0, so no division by zero happens.
  std::printf("  the same steps plainly on FFTW, one core:  %.0f x real time; features at %.2f x its speed "
              "(target 1.00 x: %s)\n",
              peer, peer > 0.0 ? ours / peer : 0.0, ours >= peer ? "met" : "NOT met");
}

void row(const char* name, const Spent& spent, double meeting) {
  // CPU time as a share of the meeting's length; 0.6 s over a 600 s meeting is 0.1 %.
  std::printf("  %-34s %9.3f s wall %9.3f s CPU  %8.4f %% of the meeting (CPU)\n", name, spent.wall, spent.cpu,
              100.0 * spent.cpu / meeting);
}

// Sums and differences of stages, used for the outside total and the denoiser row.
Spent operator+(Spent a, const Spent& b) { return {a.wall + b.wall, a.cpu + b.cpu}; }
Spent operator-(Spent a, const Spent& b) { return {a.wall - b.wall, a.cpu - b.cpu}; }

}  // namespace

int main(int argc, char** argv) {
  // --quick is recognised only as the first argument.
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  bench::print_machine_state("asr bench");
  const double meeting = quick ? 60.0 : 600.0;
  const auto mic_piece = read_fixture(kFixtures + "/meeting/mic.wav");
  const auto system_piece = read_fixture(kFixtures + "/meeting/system.wav");
  if (mic_piece.empty() || system_piece.empty()) {
    std::fprintf(stderr, "meeting fixtures missing under %s\n", kFixtures.c_str());
    return 1;
  }
  // Everything the bench writes lives in this temporary folder.
  const test_support::TempFolder folder("asr-bench");
  const fs::path& dir = folder.path();
  fs::create_directories(dir / "turns");
  const std::string mic = (dir / "mic.wav").string(), system = (dir / "system.wav").string();
  // Both sides are built from their fixture pieces at the meeting's full length.
  if (!write_recording(mic, mic_piece, meeting) || !write_recording(system, system_piece, meeting)) return 1;

  Stages stages;
  std::size_t merged_count = 0;
  Spent command;
  {
    // Both output streams stay silenced until this block ends, including on the early returns
    // inside it.
    QuietStdout quiet;
    // As the command runs it: each recording opened (held only where it must be), its
    // speech found by place, the turns merged by place and read when a step needs them.
    using velmora_lib::audio::ConditionedRecording;
    std::optional<common::Result<ConditionedRecording>> user_recording, remote_recording;
    {
      Timer timer(stages.loading);
      user_recording.emplace(ConditionedRecording::open(mic, kDenoiser));
      remote_recording.emplace(ConditionedRecording::open(system, kDenoiser));
    }
    {
      // Opened again with a denoiser path that does not exist in the folder, and the results are
      // discarded; the gap between the two timings is reported as the denoiser's share.
      Timer timer(stages.loading_without_denoiser);
      (void)ConditionedRecording::open(mic, (dir / "no_denoiser.onnx").string());
      (void)ConditionedRecording::open(system, (dir / "no_denoiser.onnx").string());
    }
    if (!user_recording->ok() || !remote_recording->ok()) return 1;
    ConditionedRecording& user = **user_recording;
    ConditionedRecording& remote = **remote_recording;

    std::optional<decltype(velmora_lib::audio::detect_speech_runs(user, 0, 48000))> user_runs, remote_runs;
    {
      Timer timer(stages.vad);
      user_runs.emplace(velmora_lib::audio::detect_speech_runs(user, 0, 48000));
      remote_runs.emplace(velmora_lib::audio::detect_speech_runs(remote, 1, 48000));
    }
    if (!user_runs->ok() || !remote_runs->ok()) return 1;

    std::vector<velmora_lib::segments::PieceTurn> merged;
    {
      Timer timer(stages.merging);
      merged = velmora_lib::segments::merge_runs(std::move(**user_runs), std::move(**remote_runs), 0.0F, 0.0F);
    }
    merged_count = merged.size();
    // Serves samples to turn_samples from the user recording for kUserSide and from the remote
    // recording for any other side.
    const velmora_lib::segments::SideReader read = [&](std::uint8_t side, std::size_t first, std::span<float> out) {
      return velmora_lib::audio::read_run_samples(side == velmora_lib::segments::kUserSide ? user : remote, first,
                                                  out);
    };
    // The per-turn stages are measured before the whole command runs, so the two timings do not
    // overlap.
    measure_turns(merged, read, dir / "turns", stages);

    common::TaskRuntime runtime(2, 2);
    const velmora_lib::TranscribeMeetingArgs args{
        kTdt, kDenoiser, mic, system, (dir / "merged.wav").string(), (dir / "transcript.json").string(), dir.string()};
    std::optional<decltype(velmora_lib::transcribe_meeting(
        args, velmora_lib::transcription::file_transcriber_recogniser(runtime)))>
        transcript;
    {
      // The whole command is timed as one stage, including its own opening of both recordings.
      Timer timer(command);
      transcript.emplace(
          velmora_lib::transcribe_meeting(args, velmora_lib::transcription::file_transcriber_recogniser(runtime)));
    }
    runtime.shutdown();
    if (!transcript->ok()) return 1;
  }

  // Everything except model loading, model runs and the denoiser's share counts as outside;
  // loading_without_denoiser stands for reading and conditioning.
  const Spent outside = stages.loading_without_denoiser + stages.vad + stages.merging + stages.turn_samples +
                        stages.turn_files + stages.turn_reading + stages.features + stages.decoding;
  std::printf("Meeting transcription, synthetic models: %.0f s two-sided meeting, %zu merged turns, %zu recognised\n",
              meeting, merged_count, stages.turns);
  row("opening both recordings", stages.loading, meeting);
  row("  reading and conditioning", stages.loading_without_denoiser, meeting);
  row("  denoiser model runs", stages.loading - stages.loading_without_denoiser, meeting);
  row("speech runs (both sides)", stages.vad, meeting);
  row("merging runs", stages.merging, meeting);
  row("turn samples read", stages.turn_samples, meeting);
  row("turn files written", stages.turn_files, meeting);
  row("turn files read at 16 kHz", stages.turn_reading, meeting);
  row("model loading (all turns)", stages.model_loading, meeting);
  std::printf("  %-34s %9.3f ms CPU per turn\n", "model loading per turn",
              stages.turns ? 1000.0 * stages.model_loading.cpu / static_cast<double>(stages.turns) : 0.0);
  row("features", stages.features, meeting);
  row("model runs", stages.model_runs, meeting);
  row("token texts and grouping", stages.decoding, meeting);
  row("outside model runs and loading", outside, meeting);
  // A 600 s meeting meets the target with less than 6 s of CPU time outside.
  std::printf("  target: outside model runs and loading under 1 %% of the meeting (CPU): %s\n",
              outside.cpu < 0.01 * meeting ? "met" : "NOT met");
  // The feature comparison uses a 10 s signal with --quick and a 60 s signal otherwise.
  feature_rows(quick ? 10.0 : 60.0);
  // The real-time factor is wall time over meeting length; 30 s of wall time for a 600 s meeting
  // gives 0.05.
  std::printf("  whole command: %.3f s wall, %.3f s CPU (all threads), real-time factor %.5f (wall)\n", command.wall,
              command.cpu, command.wall / meeting);
  return 0;
}
