// Meeting transcription with the synthetic models: time per stage for a
// two-sided meeting (10 minutes, 1 minute with --quick) built from the
// espeak-ng fixture recordings, and the real-time factor of the whole command.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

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
#include "src/transcription/transcribe_meeting.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kFixtures = VELMORA_FIXTURE_DIR;
const std::string kTdt = kFixtures + "/tdt_models/tdt_scripted";
const std::string kDenoiser = kFixtures + "/meeting/passthrough_denoiser.onnx";

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Progress lines of the pipeline go nowhere while it is measured.
class QuietStdout {
 public:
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

std::vector<float> read_fixture(const std::string& path) {
  auto reader = common::wav::WavReader::open(path);
  if (!reader.ok()) return {};
  auto samples = reader->read_f32();
  return samples.ok() ? std::move(*samples) : std::vector<float>{};
}

bool write_recording(const std::string& path, const std::vector<float>& piece, double seconds) {
  auto writer = common::wav::FloatWavWriter::create(path);
  if (!writer.ok()) return false;
  const auto total = static_cast<std::size_t>(seconds * 48000.0);
  for (std::size_t written = 0; written < total; written += piece.size()) {
    const std::size_t n = std::min(piece.size(), total - written);
    if (!writer->write_samples(std::span<const float>(piece.data(), n)).ok()) return false;
  }
  return writer->finalize().ok();
}

struct Stages {
  double loading = 0, loading_without_denoiser = 0, vad = 0, merging = 0;
  double turn_files = 0, turn_reading = 0, model_loading = 0, features = 0, model_runs = 0, decoding = 0;
  std::size_t turns = 0;
};

void measure_turns(const std::vector<velmora_lib::audio::SpeechSegment>& merged, const fs::path& temp, Stages& stages) {
  const talvex::config::PreprocessorConfig settings = talvex::config::PreprocessorConfig::tdt();
  for (std::size_t i = 0; i < merged.size(); ++i) {
    const auto& turn = merged[i];
    if (turn.end - turn.start < velmora_lib::transcription::kShortestTurnSeconds) continue;
    ++stages.turns;
    const std::string path = (temp / ("turn_" + std::to_string(i) + ".wav")).string();
    auto start = Clock::now();
    {
      auto writer = common::wav::FloatWavWriter::create(path);
      if (!writer.ok() || !writer->write_samples(turn.samples).ok() || !writer->finalize().ok()) return;
    }
    stages.turn_files += seconds_since(start);

    start = Clock::now();
    auto audio = orvale::parakeet::FileTranscriber::read_audio(path);
    stages.turn_reading += seconds_since(start);
    fs::remove(path);
    if (!audio.ok()) return;

    start = Clock::now();
    auto model = talvex::model_tdt::ParakeetTDTModel::from_pretrained(kTdt, {});
    auto vocabulary = talvex::vocab::Vocabulary::from_file(kTdt + "/vocab.txt");
    stages.model_loading += seconds_since(start);
    if (!model.ok() || !vocabulary.ok()) return;
    const talvex::decoder_tdt::ParakeetTDTDecoder decoder(std::move(*vocabulary));

    start = Clock::now();
    auto features = talvex::audio::extract_features_raw(std::move(audio->samples), 16000, 1, settings);
    stages.features += seconds_since(start);
    if (!features.ok()) continue;

    start = Clock::now();
    auto decoded = model->forward(*features);
    stages.model_runs += seconds_since(start);
    if (!decoded.ok()) return;

    start = Clock::now();
    auto pieces =
        decoder.decode_with_timestamps(decoded->token_ids, decoded->frame_indices, decoded->durations, 160, 16000);
    auto sentences =
        talvex::timestamps::process_timestamps(pieces.tokens, talvex::timestamps::TimestampMode::Sentences);
    stages.decoding += seconds_since(start);
  }
}

// Features on one core, as multiples of real time.
double feature_speed(double seconds) {
  std::vector<float> signal(static_cast<std::size_t>(seconds * 16000.0));
  for (std::size_t i = 0; i < signal.size(); ++i)
    signal[i] = 0.3F * std::sin(0.05F * static_cast<float>(i)) + 0.01F * static_cast<float>((i * 7919) % 13) / 13.0F;
  const auto start = Clock::now();
  int runs = 0;
  do {
    auto features = talvex::audio::extract_features_raw(signal, 16000, 1, talvex::config::PreprocessorConfig::tdt());
    if (!features.ok()) return 0.0;
    ++runs;
  } while (seconds_since(start) < 1.0);
  return seconds * runs / seconds_since(start);
}

void row(const char* name, double seconds, double meeting) {
  std::printf("  %-34s %9.3f s  %8.4f %% of the meeting\n", name, seconds, 100.0 * seconds / meeting);
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const double meeting = quick ? 60.0 : 600.0;
  const auto mic_piece = read_fixture(kFixtures + "/meeting/mic.wav");
  const auto system_piece = read_fixture(kFixtures + "/meeting/system.wav");
  if (mic_piece.empty() || system_piece.empty()) {
    std::fprintf(stderr, "meeting fixtures missing under %s\n", kFixtures.c_str());
    return 1;
  }
  const fs::path dir = fs::temp_directory_path() / ("velmora_bench_asr_" + std::to_string(getpid()));
  fs::create_directories(dir / "turns");
  const std::string mic = (dir / "mic.wav").string(), system = (dir / "system.wav").string();
  if (!write_recording(mic, mic_piece, meeting) || !write_recording(system, system_piece, meeting)) return 1;

  Stages stages;
  std::size_t merged_count = 0;
  double command = 0.0;
  {
    QuietStdout quiet;
    auto start = Clock::now();
    auto mic_samples = velmora_lib::audio::load_audio_file(mic, kDenoiser);
    auto system_samples = velmora_lib::audio::load_audio_file(system, kDenoiser);
    stages.loading = seconds_since(start);
    start = Clock::now();
    (void)velmora_lib::audio::load_audio_file(mic, (dir / "no_denoiser.onnx").string());
    (void)velmora_lib::audio::load_audio_file(system, (dir / "no_denoiser.onnx").string());
    stages.loading_without_denoiser = seconds_since(start);
    if (!mic_samples.ok() || !system_samples.ok()) return 1;

    start = Clock::now();
    auto user = velmora_lib::audio::detect_speech_segments(*mic_samples, 0, 48000);
    auto remote = velmora_lib::audio::detect_speech_segments(*system_samples, 1, 48000);
    stages.vad = seconds_since(start);
    if (!user.ok() || !remote.ok()) return 1;

    start = Clock::now();
    const auto merged = velmora_lib::segments::merge_segments(std::move(*user), std::move(*remote), 0.0F, 0.0F);
    stages.merging = seconds_since(start);
    merged_count = merged.size();
    measure_turns(merged, dir / "turns", stages);

    common::TaskRuntime runtime(2, 2);
    const velmora_lib::TranscribeMeetingArgs args{
        kTdt, kDenoiser, mic, system, (dir / "merged.wav").string(), (dir / "transcript.json").string(), dir.string()};
    start = Clock::now();
    auto transcript =
        velmora_lib::transcribe_meeting(args, velmora_lib::transcription::file_transcriber_recogniser(runtime));
    command = seconds_since(start);
    runtime.shutdown();
    if (!transcript.ok()) return 1;
  }
  fs::remove_all(dir);

  const double outside = stages.loading_without_denoiser + stages.vad + stages.merging + stages.turn_files +
                         stages.turn_reading + stages.features + stages.decoding;
  std::printf("Meeting transcription, synthetic models: %.0f s two-sided meeting, %zu merged turns, %zu recognised\n",
              meeting, merged_count, stages.turns);
  row("loading both recordings", stages.loading, meeting);
  row("  reading and conditioning", stages.loading_without_denoiser, meeting);
  row("  denoiser model runs", stages.loading - stages.loading_without_denoiser, meeting);
  row("speech detection (both sides)", stages.vad, meeting);
  row("merging", stages.merging, meeting);
  row("turn files written", stages.turn_files, meeting);
  row("turn files read at 16 kHz", stages.turn_reading, meeting);
  row("model loading (all turns)", stages.model_loading, meeting);
  std::printf("  %-34s %9.3f ms per turn\n", "model loading per turn",
              stages.turns ? 1000.0 * stages.model_loading / static_cast<double>(stages.turns) : 0.0);
  row("features", stages.features, meeting);
  row("model runs", stages.model_runs, meeting);
  row("token texts and grouping", stages.decoding, meeting);
  row("outside model runs and loading", outside, meeting);
  std::printf("  target: outside model runs and loading under 1 %% of the meeting: %s\n",
              outside < 0.01 * meeting ? "met" : "NOT met");
  const double speed = feature_speed(quick ? 10.0 : 60.0);
  std::printf("  features on one core: %.0f x real time (target 1000 x: %s)\n", speed,
              speed >= 1000.0 ? "met" : "NOT met");
  std::printf("  whole command: %.3f s, real-time factor %.5f\n", command, command / meeting);
  return 0;
}
