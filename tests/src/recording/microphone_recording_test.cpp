/*
 * Drives the microphone commands through CommandHarness, which answers "ok:" plus the JSON result
 * or "err:" plus a message, and then reads the WAV file back. The file is a 68-byte header
 * followed by 4-byte float samples. The RIFF size sits at offset 4 and the data size at offset 64.
 * The tests also cover argument checks before any command runs, appends in flight on two files,
 * one file blocked in a write, and the 4 GiB header limit.
 */
#include "src/recording/microphone_recording.hpp"
#include "tests/src/recording/command_harness.hpp"
#include "tests/support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

using namespace recording_test;
using nlohmann::json;

namespace {

// path_ sits in a "meeting" folder that does not exist yet, so initialize_audio_file has to create
// the folder before opening the writer.
class MicrophoneRecordingTest : public ::testing::Test {
 protected:
  test_support::TempFolder dir_{"mic_recording"};
  std::string path_ = (dir_ / "meeting" / "mic.wav").string();
  CommandHarness harness_;

  json file_args() const { return {{"filepath", path_}}; }
  json append_args(json bytes) const { return {{"filepath", path_}, {"audioData", std::move(bytes)}}; }
};

struct Step {
  const char* command;
  json audio;          // append only
  std::string answer;  // with "{P}" for the path
};

// Replaces only the first "{P}", which is enough because each expected answer names the path at
// most once.
std::string with_path(std::string text, const std::string& path) {
  if (auto at = text.find("{P}"); at != std::string::npos) text.replace(at, 3, path);
  return text;
}

TEST_F(MicrophoneRecordingTest, CommandSequencesGiveTheStatedAnswersAndFiles) {
  // 2,048 floats of 4 bytes each make 8,192 bytes.
  const json page = floats_json(std::vector<float>(2048, 0.25f));  // 8,192 bytes, one page buffer
  const json ten_bytes = {0, 0, 128, 63, 0, 0, 0, 191, 7, 7};      // 1.0f, -0.5f, then 2 stray bytes
  const std::string initialized = "ok:\"Initialized audio file: {P}\"";
  const std::string saved = "ok:\"Audio saved successfully: {P}\"";
  const std::string no_recording = "err:No active recording found for file: {P}";
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::size_t file_bytes;
    std::vector<float> first_samples;
  };
  // file_bytes is 68 plus 4 per whole sample. Ten bytes keep 2 samples (76), and the 2 leftover
  // bytes are dropped. Re-initialising after two pages gives 76 rather than 68 + 16,384 + 8, so
  // the earlier samples are truncated away.
  const std::vector<Case> cases = {
      {"empty recording", {{"initialize_audio_file", {}, initialized}, {"finalize_audio_file", {}, saved}}, 68, {}},
      {"page buffer of 8,192 bytes adds 2,048 samples",
       {{"initialize_audio_file", {}, initialized},
        {"append_audio_data", page, "ok:null"},
        {"finalize_audio_file", {}, saved}},
       68 + 8192,
       {0.25f, 0.25f}},
      {"10 bytes add 2 samples",
       {{"initialize_audio_file", {}, initialized},
        {"append_audio_data", ten_bytes, "ok:null"},
        {"finalize_audio_file", {}, saved}},
       76,
       {1.0f, -0.5f}},
      {"fewer than 4 bytes write nothing",
       {{"initialize_audio_file", {}, initialized},
        {"append_audio_data", {1, 2, 3}, "ok:null"},
        {"append_audio_data", json::array(), "ok:null"},
        {"finalize_audio_file", {}, saved}},
       68,
       {}},
      {"initialise twice keeps one writer",
       {{"initialize_audio_file", {}, initialized},
        {"initialize_audio_file", {}, initialized},
        {"append_audio_data", ten_bytes, "ok:null"},
        {"finalize_audio_file", {}, saved}},
       76,
       {1.0f, -0.5f}},
      {"re-initialise after samples starts a clean file",
       {{"initialize_audio_file", {}, initialized},
        {"append_audio_data", page, "ok:null"},
        {"append_audio_data", page, "ok:null"},
        {"initialize_audio_file", {}, initialized},
        {"append_audio_data", ten_bytes, "ok:null"},
        {"finalize_audio_file", {}, saved}},
       76,
       {1.0f, -0.5f}},
      {"append after finalise",
       {{"initialize_audio_file", {}, initialized},
        {"finalize_audio_file", {}, saved},
        {"append_audio_data", ten_bytes, no_recording}},
       68,
       {}},
      {"second finalise",
       {{"initialize_audio_file", {}, initialized},
        {"finalize_audio_file", {}, saved},
        {"finalize_audio_file", {}, no_recording}},
       68,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case ends with the file finalised, so the harness holds no open writer when the next
    // case starts. Removing the folder makes each case create its file afresh.
    std::filesystem::remove_all(dir_ / "meeting");
    for (const auto& step : c.steps) {
      json args = std::string(step.command) == "append_audio_data" ? append_args(step.audio) : file_args();
      EXPECT_EQ(harness_.call(step.command, args), with_path(step.answer, path_)) << step.command;
    }
    const Bytes file = read_file(path_);
    ASSERT_EQ(file.size(), c.file_bytes);
    // The RIFF size counts everything after its own 8 bytes and the data size counts everything
    // after the header. For example, a 76-byte file holds 68 and 8.
    EXPECT_EQ(le32_at(file, 4), c.file_bytes - 8);
    EXPECT_EQ(le32_at(file, 64), c.file_bytes - 68);
    const auto samples = data_floats(file);
    for (std::size_t i = 0; i < c.first_samples.size(); ++i) EXPECT_EQ(samples[i], c.first_samples[i]);
  }
}

// Neither append nor finalise creates a writer, so without an initialise both fail and no file
// appears.
TEST_F(MicrophoneRecordingTest, CommandsOnAPathNeverOpenedFail) {
  EXPECT_EQ(harness_.call("append_audio_data", append_args({0, 0, 0, 0})),
            "err:No active recording found for file: " + path_);
  EXPECT_EQ(harness_.call("finalize_audio_file", file_args()), "err:No active recording found for file: " + path_);
  EXPECT_FALSE(std::filesystem::exists(path_));
}

// A plain file in the folder's place makes creating the directory fail with ENOTDIR. A directory
// at the file's own path makes opening the writer fail with EISDIR. Each message ends with the
// system's text for the error.
TEST_F(MicrophoneRecordingTest, FileSystemFailuresCarryTheCause) {
  const std::string blocker = (dir_ / "plain-file").string();
  std::ofstream(blocker) << "x";
  EXPECT_EQ(harness_.call("initialize_audio_file", {{"filepath", blocker + "/mic.wav"}}),
            "err:Failed to create directory: Not a directory");
  std::filesystem::create_directories(dir_ / "folder.wav");
  EXPECT_EQ(harness_.call("initialize_audio_file", {{"filepath", (dir_ / "folder.wav").string()}}),
            "err:Failed to create WAV writer: Is a directory");
}

// A re-initialise that fails before opening a new writer leaves the existing one in place. Appends
// still reach that writer, and only finalise reports that its file is gone.
TEST_F(MicrophoneRecordingTest, ReinitialiseWhoseFolderCannotBeMadeKeepsTheOpenWriter) {
  ASSERT_EQ(harness_.call("initialize_audio_file", file_args()), "ok:\"Initialized audio file: " + path_ + "\"");
  // The folder goes away under the open writer and a plain file takes its name.
  std::filesystem::remove_all(dir_ / "meeting");
  std::ofstream(dir_ / "meeting") << "x";
  EXPECT_EQ(harness_.call("initialize_audio_file", file_args()), "err:Failed to create directory: Not a directory");
  EXPECT_EQ(harness_.call("append_audio_data", append_args({0, 0, 0, 0})), "ok:null");
  // The file it writes lost its name with the folder: closing it says so.
  EXPECT_EQ(harness_.call("finalize_audio_file", file_args()),
            std::string("err:Failed to finalize WAV file: ") + common::kUnlinkedMessage);
}

// Each key is checked for presence and type before the command runs: filepath must be a string,
// audioData a sequence of integers 0 to 255, and capturedAt, when given, a number. The first bad
// key is named in the message, and the final check shows no file was created.
TEST_F(MicrophoneRecordingTest, WrongArgumentTypesAreRefusedBeforeAnythingRuns) {
  struct Case {
    const char* command;
    json args;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"initialize_audio_file", json::object(),
       "err:invalid args `filepath` for command `initialize_audio_file`: missing required key filepath"},
      {"initialize_audio_file",
       {{"filepath", 3}},
       "err:invalid args `filepath` for command `initialize_audio_file`: invalid type: number, expected a string"},
      {"finalize_audio_file",
       {{"filepath", nullptr}},
       "err:invalid args `filepath` for command `finalize_audio_file`: invalid type: null, expected a string"},
      {"append_audio_data",
       {{"filepath", path_}},
       "err:invalid args `audioData` for command `append_audio_data`: missing required key audioData"},
      {"append_audio_data",
       {{"filepath", path_}, {"audioData", "AAAA"}},
       "err:invalid args `audioData` for command `append_audio_data`: invalid type: string, expected a sequence"},
      {"append_audio_data",
       {{"filepath", path_}, {"audioData", {1, 256}}},
       "err:invalid args `audioData` for command `append_audio_data`: invalid value: 256, expected u8"},
      {"append_audio_data",
       {{"filepath", path_}, {"audioData", {-1}}},
       "err:invalid args `audioData` for command `append_audio_data`: invalid value: -1, expected u8"},
      {"append_audio_data",
       {{"filepath", path_}, {"audioData", {0.5}}},
       "err:invalid args `audioData` for command `append_audio_data`: invalid value: 0.5, expected u8"},
      {"append_audio_data",
       {{"filepath", path_}, {"audioData", {0, 0, 0, 0}}, {"capturedAt", "soon"}},
       "err:invalid args `capturedAt` for command `append_audio_data`: invalid type: string, expected a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(harness_.call(c.command, c.args), c.answer);
  }
  EXPECT_FALSE(std::filesystem::exists(path_));
}

// 400 appends per file are sent interleaved across two writers without waiting for answers. Sample
// i must come from call i / 64, so sample 130 carries 2.0f, and any reordering within a file fails
// the comparison.
TEST_F(MicrophoneRecordingTest, ManyAppendsInFlightAreWrittenInArrivalOrder) {
  const std::string other = (dir_ / "meeting" / "other.wav").string();
  ASSERT_EQ(harness_.call("initialize_audio_file", file_args()), "ok:\"Initialized audio file: " + path_ + "\"");
  ASSERT_EQ(harness_.call("initialize_audio_file", {{"filepath", other}}),
            "ok:\"Initialized audio file: " + other + "\"");
  // 400 × 64 gives 25,600 samples per file.
  constexpr int kCalls = 400;
  std::vector<std::future<std::string>> answers;
  for (int i = 0; i < kCalls; ++i) {
    // Each call carries 64 samples of its own number, so a swap shows.
    json bytes = floats_json(std::vector<float>(64, static_cast<float>(i)));
    answers.push_back(harness_.send("append_audio_data", append_args(bytes)));
    answers.push_back(harness_.send("append_audio_data", {{"filepath", other}, {"audioData", bytes}}));
  }
  // Sent without waiting: it must still come after every append above.
  auto finalized = harness_.send("finalize_audio_file", file_args());
  auto other_finalized = harness_.send("finalize_audio_file", {{"filepath", other}});
  for (auto& a : answers) EXPECT_EQ(a.get(), "ok:null");
  EXPECT_EQ(finalized.get(), "ok:\"Audio saved successfully: " + path_ + "\"");
  EXPECT_EQ(other_finalized.get(), "ok:\"Audio saved successfully: " + other + "\"");
  for (const auto& file : {path_, other}) {
    const auto samples = data_floats(read_file(file));
    ASSERT_EQ(samples.size(), static_cast<std::size_t>(kCalls) * 64);
    for (std::size_t i = 0; i < samples.size(); ++i)
      ASSERT_EQ(samples[i], static_cast<float>(i / 64)) << file << " sample " << i;
  }
}

// One meeting's microphone file stuck in a write (a FIFO nobody reads: its
// writer blocks once the pipe is full) holds up no other meeting's append.
TEST_F(MicrophoneRecordingTest, AppendGoesOnWhileAnotherFileIsStuckInAWrite) {
  harness_.use_test_clock();  // no timed write-out of the stuck file's header
  const std::string stuck = (dir_ / "stuck.wav").string();
  // A FIFO stands in for the file, so the writer blocks as soon as the pipe is full and nothing
  // reads it.
  ASSERT_EQ(::mkfifo(stuck.c_str(), 0600), 0);
  // A reader first, so the writer's open does not wait for one; the pipe as small as it goes.
  const int reader = ::open(stuck.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  // The pipe shrinks to 4,096 bytes, so an 8,192-byte write-out cannot complete until the test
  // reads from it.
  ASSERT_GT(::fcntl(reader, F_SETPIPE_SZ, 4096), 0);
  // Waits up to 30 s for each chunk. It returns the count read so far on a timeout or end of file,
  // so a stall shows up as a short count instead of a hung test.
  auto read_exactly = [reader](std::size_t count) {
    std::vector<unsigned char> bytes(count);
    std::size_t got = 0;
    while (got < count) {
      pollfd ready{reader, POLLIN, 0};
      if (::poll(&ready, 1, 30'000) <= 0) return got;
      const ssize_t n = ::read(reader, bytes.data() + got, count - got);
      if (n <= 0) return got;
      got += static_cast<std::size_t>(n);
    }
    return got;
  };
  ASSERT_EQ(harness_.call("initialize_audio_file", {{"filepath", stuck}}),
            "ok:\"Initialized audio file: " + stuck + "\"");
  // The 68-byte header is written when the file is initialised, before any samples arrive.
  ASSERT_EQ(read_exactly(68), 68u);  // the header
  ASSERT_EQ(harness_.call("initialize_audio_file", file_args()), "ok:\"Initialized audio file: " + path_ + "\"");

  // One sample more than the writer's buffer: its write-out of 8,192 bytes fills the pipe and waits.
  auto stuck_answer =
      harness_.send("append_audio_data", {{"filepath", stuck}, {"audioData", floats_json(std::vector<float>(2049))}});
  pollfd written{reader, POLLIN, 0};
  // Bytes becoming readable shows that the stuck append has started writing while still holding
  // 8,192 bytes it cannot finish.
  ASSERT_EQ(::poll(&written, 1, 30'000), 1);  // the stuck write has begun

  auto answer = harness_.send("append_audio_data", append_args(floats_json({0.25f})));
  // The other file's append answers while the stuck write is still blocked, so the two files do
  // not wait on each other.
  EXPECT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);

  // Read what the stuck write holds, so it ends and every answer comes.
  EXPECT_EQ(read_exactly(8192), 8192u);
  EXPECT_EQ(stuck_answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(answer.get(), "ok:null");
  EXPECT_EQ(harness_.call("finalize_audio_file", file_args()), "ok:\"Audio saved successfully: " + path_ + "\"");
  EXPECT_EQ(data_floats(read_file(path_)), std::vector<float>{0.25f});
  (void)harness_.call("finalize_audio_file", {{"filepath", stuck}});
  ::close(reader);
}

// Calls the recording functions directly on a RecorderState, without the harness, and appends 1
// MiB blocks until the size check refuses one.
TEST(MicrophoneRecordingLimit, AppendPastTheHeaderLimitIsRefused) {
  velmora_lib::recording::RecorderState state;
  // /dev/null takes 4 GiB without using the disk.
  ASSERT_TRUE(velmora_lib::recording::initialize_audio_file(state, "/dev/null"));
  const Bytes block(1 << 20, 0);
  // common::Status tests true on success and carries the message in error() on failure, which ends
  // the loop below.
  common::Status appended;
  std::size_t calls = 0;
  while ((appended = velmora_lib::recording::append_audio_data(state, "/dev/null", block))) ++calls;
  EXPECT_EQ(calls, 4095u);  // 4 GiB - 60 bytes holds 4,095 whole MiB
  EXPECT_EQ(appended.error(), "Failed to write sample: recording would exceed the 4 GiB size limit of the WAV header");
  // The refused append took nothing: the writer stays usable.
  EXPECT_TRUE(velmora_lib::recording::append_audio_data(state, "/dev/null", Bytes(4, 0)));
  EXPECT_TRUE(velmora_lib::recording::finalize_audio_file(state, "/dev/null"));
}

}  // namespace
