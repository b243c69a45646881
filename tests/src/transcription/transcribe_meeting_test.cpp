/*
 * Tests the transcribe_meeting command, both through the command table, where dispatch_command
 * runs it on a TaskRuntime and answers through a callback, and directly through transcribe_meeting
 * with a recogniser and a stop check passed in. The cases check that missing paths are reported in
 * a fixed order, that load failures and silent or empty recordings are handled, and that stopping
 * mid-run leaves no partial output. The full run is checked against turns computed from the same
 * load, detect and merge steps. Fixtures come from the build's fixture folder, and each test
 * writes into its own temporary folder.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/wav_reader.hpp"
#include "common/wav_writer.hpp"
#include "src/audio/load_audio.hpp"
#include "src/audio/speech_detection.hpp"
#include "src/lib/command_table.hpp"
#include "src/segments/merged_recording.hpp"
#include "src/segments/turn_merging.hpp"
#include "src/transcription/transcribe_meeting.hpp"
#include "src/transcription/transcriber_state.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_folder.hpp"

namespace velmora_lib {
namespace {

namespace fs = std::filesystem;

const std::string kFixtures = VELMORA_FIXTURE_DIR;
const std::string kTdt = kFixtures + "/tdt_models/tdt_scripted";
// The fixture's passthrough denoiser, used wherever a working denoiser path is needed.
const std::string kDenoiser = kFixtures + "/meeting/passthrough_denoiser.onnx";
const std::string kMic = kFixtures + "/meeting/mic.wav";
const std::string kSystem = kFixtures + "/meeting/system.wav";

// Reads the file whole, so the transcript on disk can be compared with the expected text.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class MeetingCommand : public ::testing::Test {
 protected:
  // Every dispatched command in these tests runs against this one registered state.
  void SetUp() override { app_.manage(std::make_shared<transcription::TranscriberState>()); }
  // Stops the runtime the commands run on before the fixture's members are destroyed.
  void TearDown() override { runtime_.shutdown(); }

  // With no arguments, every path is valid, and all outputs go into the test's temporary folder.
  nlohmann::json args(const std::string& model = kTdt, const std::string& denoiser = kDenoiser,
                      const std::string& mic = kMic, const std::string& system = kSystem) const {
    return {{"modelPath", model},
            {"denoiseModelPath", denoiser},
            {"micAudioPath", mic},
            {"systemAudioPath", system},
            {"audioOutputPath", (out_ / "merged.wav").string()},
            {"transcriptionOutputPath", (out_ / "transcript.json").string()},
            {"tmpOutputPath", out_.string()}};
  }

  // Runs one command through the table and waits for its answer.
  commands::CommandResult invoke(const std::string& name, nlohmann::json arguments) {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<commands::CommandResult> answer;
    // The callback stores the result under the lock and wakes the waiter. It may run on a runtime
    // thread.
    commands::Invocation invocation{name, std::move(arguments), [&](commands::CommandResult result) {
                                      std::lock_guard lock(mutex);
                                      answer.emplace(std::move(result));
                                      answered.notify_all();
                                    }};
    EXPECT_TRUE(dispatch_command(invocation, app_));
    std::unique_lock lock(mutex);
    // The predicate covers both an answer that arrives before the wait starts and spurious
    // wakeups. After 120 s with no answer, the call returns a failure with the message "no
    // answer".
    answered.wait_for(lock, std::chrono::seconds(120), [&] { return answer.has_value(); });
    return answer.has_value() ? std::move(*answer) : common::fail("no answer");
  }

  test_support::TempFolder folder_{"meeting"};
  // Declared after folder_ because it is initialised from folder_.path(). Likewise runtime_ must
  // come before app_, which is built from it.
  fs::path out_ = folder_.path();
  common::TaskRuntime runtime_{2, 2};
  commands::AppHandle app_{runtime_};
};

TEST_F(MeetingCommand, MissingPathsAreReportedInOrder) {
  struct Case {
    nlohmann::json arguments;
    std::string error;
  };
  // Paths are checked in the order model, denoiser, microphone, system. Each case fixes every path
  // before the one that fails. A missing denoiser is also reported as "Model file not found".
  const Case cases[] = {
      {args("/no/model", "/no/denoiser"), "Model file not found: /no/model"},
      {args(kTdt, "/no/denoiser"), "Model file not found: /no/denoiser"},
      {args(kTdt, kDenoiser, "/no/mic.wav", "/no/sys.wav"), "Microphone audio file not found: /no/mic.wav"},
      {args(kTdt, kDenoiser, kMic, "/no/sys.wav"), "System audio file not found: /no/sys.wav"},
  };
  for (const auto& c : cases) {
    const test_support::LogCapture log;
    auto result = invoke("transcribe_meeting", c.arguments);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.error);
  }
}

TEST_F(MeetingCommand, UnloadableModelFailsWithTheLoadError) {
  const fs::path model = out_ / "empty_model";
  fs::create_directories(model);
  // The folder holds only a vocabulary, so loading the model fails when the first turn is
  // transcribed. The failure must leave no transcript and no temp folder.
  std::ofstream(model / "vocab.txt") << "a 0\n";
  const test_support::LogCapture log;
  auto result = invoke("transcribe_meeting", args(model.string()));
  const std::string err = log.err();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Config error: No encoder model found in " + model.string());
  EXPECT_NE(err.find("    Warning: Failed to transcribe segment 0: Config error: No encoder model found in "),
            std::string::npos);
  EXPECT_FALSE(fs::exists(out_ / "transcript.json"));
  EXPECT_FALSE(fs::exists(out_ / "temp"));
}

TEST_F(MeetingCommand, SilentRecordingsFailWithoutTempFolder) {
  const std::string silent = (out_ / "silent.wav").string();
  {
    auto writer = common::wav::FloatWavWriter::create(silent);
    ASSERT_TRUE(writer.ok());
    // One second of exact zeros, used for both sides, so neither side yields any speech segment.
    ASSERT_TRUE(writer->write_samples(std::vector<float>(48000, 0.0F)).ok());
    ASSERT_TRUE(writer->finalize().ok());
  }
  const test_support::LogCapture log;
  auto result = invoke("transcribe_meeting", args(kTdt, kDenoiser, silent, silent));
  const std::string out = log.out();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "No speech detected in either audio file!");
  EXPECT_NE(out.find("Found 0 user speech segments\nFound 0 remote speech segments\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(out_ / "temp"));
}

// The turns the command should find, from the same steps it is built on.
std::vector<audio::SpeechSegment> expected_turns() {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  auto mic = audio::load_audio_file(kMic, kDenoiser);
  auto system = audio::load_audio_file(kSystem, kDenoiser);
  auto user = audio::detect_speech_segments(*mic, 0, 48000);
  auto remote = audio::detect_speech_segments(*system, 1, 48000);
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  return segments::merge_segments(std::move(*user), std::move(*remote), 0.0F, 0.0F);
}

TEST_F(MeetingCommand, EndToEndThroughTheCommandTable) {
  const auto merged = expected_turns();
  std::vector<transcription::MeetingTranscript> transcripts;
  std::string full;
  for (const auto& turn : merged) {
    // Turns shorter than 0.3 s are left out. Every other turn gets the scripted model's text, and
    // the texts are joined with single spaces into the full text.
    if (turn.end - turn.start < 0.3F) continue;
    transcripts.push_back({"Hello, world.", turn.start, turn.end, turn.speaker});
    full += (full.empty() ? "" : " ") + std::string("Hello, world.");
  }
  ASSERT_GE(transcripts.size(), 2U);  // both sides speak
  EXPECT_EQ(transcripts.front().speaker, 0);
  EXPECT_EQ(transcripts.back().speaker, 1);
  const auto expected = transcription::create_json_output(transcripts, full);

  const test_support::LogCapture log;
  auto result = invoke("transcribe_meeting", args());
  const std::string out = log.out();
  const std::string err = log.err();
  ASSERT_TRUE(result.ok()) << result.error() << "\n" << err;

  // The answer is the compact JSON text, while the file holds the indented layout and ends on its
  // closing brace with no trailing newline.
  EXPECT_EQ(result->text, transcription::to_json_text(expected).text);
  const std::string file = read_file(out_ / "transcript.json");
  EXPECT_EQ(file, transcription::write_transcript(expected, common::json::Layout::indented));
  EXPECT_EQ(file.back(), '}');

  const auto timeline = segments::merged_timeline(merged);
  // The merged file is the 44-byte header plus two bytes for each sample of the turns' timeline.
  EXPECT_EQ(fs::file_size(out_ / "merged.wav"), 44 + 2 * timeline.size());
  auto merged_file = common::wav::WavReader::open((out_ / "merged.wav").string());
  ASSERT_TRUE(merged_file.ok());
  EXPECT_EQ(merged_file->format().sample_rate, 48000U);
  EXPECT_EQ(merged_file->format().channels, 1U);
  EXPECT_EQ(merged_file->format().bits_per_sample, 16U);
  auto pcm = merged_file->read_i16();
  ASSERT_TRUE(pcm.ok());
  ASSERT_EQ(pcm->size(), timeline.size());
  std::size_t loud = 0;
  for (std::int16_t v : *pcm) loud += (v > 1000 || v < -1000) ? 1 : 0;
  // More than 4800 samples, a tenth of a second, must exceed ±1000, so the file holds real audio
  // and not only silence.
  EXPECT_GT(loud, 48000U / 10);  // the speech itself is in it
  EXPECT_FALSE(fs::exists(out_ / "temp"));

  const std::string n = std::to_string(merged.size());
  // 336000 samples at 48 kHz is the 7.00 s microphone recording.
  const std::string lines[] = {
      "\n=== Meeting Transcription ===\nModel: " + kTdt + "\nMicrophone audio: " + kMic + "\nSystem audio: " + kSystem +
          "\nAudio Output path: " + (out_ / "merged.wav").string() + "\nTranscription Output path: " +
          (out_ / "transcript.json").string() + "\nStep 1: Loading audio files...\nLoading microphone audio...\n",
      "  Loaded 336000 samples (7.00s)\nLoading system audio...\n",
      "\nStep 2: Detecting speech segments...\n",
      "\nStep 3: Merging segments...\n",
      "Total segments: " + n + "\n\nStep 4: Transcribing conversation turns...\n  Transcribing " + n +
          " conversation turns...\n",
      "Detected TDT model (multilingual)\n",
      "  Completed " + std::to_string(transcripts.size()) + " conversation turns\n  Transcription completed in ",
      "\nStep 5: Saving merged audio...\n",
      "Merged audio saved to: " + (out_ / "merged.wav").string() + "\n\nTranscript saved to: " +
          (out_ / "transcript.json").string() + "\n\u2713 Meeting transcription complete!\n",
  };
  // Each fragment must appear after the end of the previous one, so the check enforces order but
  // allows other output in between.
  std::size_t at = 0;
  for (const auto& line : lines) {
    const std::size_t found = out.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing, in order: " << line << "\n--- stdout:\n" << out;
    at = found + line.size();
  }
  EXPECT_TRUE(out.ends_with("\u2713 Meeting transcription complete!\n"));
}

// A crash can leave one side with no samples at all (0 bytes, or the header
// alone): the other side is still transcribed.
TEST_F(MeetingCommand, AnEmptySideLeavesTheOtherTranscribed) {
  const std::string zero = (out_ / "zero.wav").string();
  // An empty file of 0 bytes.
  std::ofstream(zero, std::ios::binary).flush();
  const std::string header_only = (out_ / "header_only.wav").string();
  {
    // A WAV with a header and no samples.
    auto writer = common::wav::FloatWavWriter::create(header_only);
    ASSERT_TRUE(writer.ok());
    ASSERT_TRUE(writer->finalize().ok());
  }
  struct Case {
    const char* name;
    std::string mic;
    std::string system;
    std::string speakers;  // of the turns, or the error
  };
  // The expected speaker label of every turn is the side that still has audio. The last case,
  // which expects an error, is marked with an "error:" prefix.
  const std::vector<Case> cases = {
      {"microphone 0 bytes", zero, kSystem, "Remote"},
      {"system 0 bytes", kMic, zero, "User"},
      {"microphone header only", header_only, kSystem, "Remote"},
      {"system header only", kMic, header_only, "User"},
      {"both 0 bytes", zero, zero, "error:No audio in either recording: " + zero + " and " + zero + " are empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::LogCapture log;
    auto result = invoke("transcribe_meeting", args(kTdt, kDenoiser, c.mic, c.system));
    if (c.speakers.starts_with("error:")) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ("error:" + result.error(), c.speakers);
      continue;
    }
    ASSERT_TRUE(result.ok()) << result.error();
    const auto transcript = nlohmann::json::parse(result->text);
    ASSERT_FALSE(transcript.at("turns").empty());
    for (const auto& turn : transcript.at("turns")) EXPECT_EQ(turn.at("speaker"), c.speakers);
  }
}

// Quitting while the turns are recognised: the run stops before the next
// turn, leaves no temporary file and no transcript that looks complete, and
// the recordings stay for another run.
TEST_F(MeetingCommand, StopRequestedDuringATurnEndsTheRunBeforeTheNext) {
  // This state belongs to the test, not to the app, and it is read through the stop check passed
  // to transcribe_meeting.
  transcription::TranscriberState state;
  int recognised = 0;
  const transcription::TurnRecogniser recognise = [&](const std::string&, const std::string&) {
    ++recognised;
    // The stop is requested while the first turn is being recognised, so that turn finishes and
    // the next one never starts.
    state.request_stop();  // the quit comes while this turn is recognised
    return common::Result<std::string>("Hello, world.");
  };
  TranscribeMeetingArgs meeting{kTdt,
                                kDenoiser,
                                kMic,
                                kSystem,
                                (out_ / "merged.wav").string(),
                                (out_ / "transcript.json").string(),
                                out_.string()};
  const test_support::LogCapture log;
  auto result = transcribe_meeting(meeting, recognise, [&] { return state.stop_requested(); });
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), transcription::kStoppedMessage);
  // Exactly one turn reached the recogniser before the stop was honoured.
  EXPECT_EQ(recognised, 1);
  EXPECT_FALSE(fs::exists(out_ / "temp"));
  EXPECT_FALSE(fs::exists(out_ / "transcript.json"));
  EXPECT_FALSE(fs::exists(out_ / "merged.wav"));
  EXPECT_TRUE(fs::exists(kMic));
  EXPECT_TRUE(fs::exists(kSystem));
  // Asked before it starts, a run does not begin its work at all.
  auto later = transcribe_meeting(meeting, recognise, [&] { return state.stop_requested(); });
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error(), transcription::kStoppedMessage);
  // The stop flag is still set from the first run, so the second run never calls the recogniser.
  EXPECT_EQ(recognised, 1);
}

TEST_F(MeetingCommand, ClearTranscriberAnswersNull) {
  // Clearing twice shows that a cleared transcriber can be cleared again. Each call prints the
  // same line and answers the JSON null.
  for (int i = 0; i < 2; ++i) {
    testing::internal::CaptureStdout();
    auto result = invoke("clear_transcriber", nlohmann::json::object());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\u2713 Transcriber cleared\n");
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->text, "null");
  }
}

}  // namespace
}  // namespace velmora_lib
