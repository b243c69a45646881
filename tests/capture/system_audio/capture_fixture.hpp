#pragma once
// A WAV-file capture source with a known signal, reset of the hardware layer
// between tests, a folder of the test's own, and small file helpers.

#include "common/wav_reader.hpp"
#include "common/wav_writer.hpp"
#include "platform/audio/system_audio_source.hpp"
#include "tests/support/audio_faults/audio_faults.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace capture_test {

// Sample i of the test signal: distinct, exactly representable values.
inline float test_sample(std::size_t i) { return static_cast<float>(static_cast<int>(i % 2000) - 1000) / 1024.0f; }

inline std::vector<float> test_signal(std::size_t count) {
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = test_sample(i);
  return out;
}

inline void write_float_wav(const std::string& path, const std::vector<float>& samples, std::uint32_t rate = 48000) {
  auto writer = common::wav::FloatWavWriter::create(path, rate);
  ASSERT_TRUE(writer) << writer.error();
  ASSERT_TRUE(writer->write_samples(samples));
  ASSERT_TRUE(writer->finalize());
}

// The recording without the lead-in silence it began with.
inline std::vector<float> without_lead_in(std::vector<float> samples) {
  std::size_t first = 0;
  while (first < samples.size() && samples[first] == 0.0f) ++first;
  samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(first));
  return samples;
}

inline std::vector<float> read_float_wav(const std::string& path) {
  auto reader = common::wav::WavReader::open(path);
  EXPECT_TRUE(reader) << (reader ? "" : reader.error());
  if (!reader) return {};
  auto samples = reader->read_f32();
  EXPECT_TRUE(samples);
  return samples ? *samples : std::vector<float>{};
}

// A recording origin later than the test's stop: however slow the machine,
// the file gets no silence for time the device did not deliver, only what it
// delivered.
inline std::chrono::steady_clock::time_point clock_after_the_test() {
  return std::chrono::steady_clock::now() + std::chrono::hours(1);
}

struct SourceOptions {
  bool paced = false;
  std::uint32_t rate = 48000;
  platform::audio::FaultConfig faults = {};
  // Real-time silence first, so the recorder has switched delivery on when the signal comes.
  std::chrono::milliseconds lead_in{100};
  // The silence runs on until the recorder has logged "Audio capture started",
  // however long a busy machine makes that take. The log is then read
  // through log(): a capture of the test's own would take the line away.
  bool hold_until_started = false;
};

class CaptureTest : public ::testing::Test {
 protected:
  test_support::TempFolder dir_{"capture"};
  std::string source_path_ = (dir_ / "source.wav").string();
  std::shared_ptr<std::promise<void>> source_end_ = std::make_shared<std::promise<void>>();
  std::shared_future<void> source_done_ = source_end_->get_future().share();
  std::shared_ptr<test_support::LogCapture> log_;

  void TearDown() override { platform::audio::reset_system_audio(); }

  // Feeds `samples` through the hardware layer as the system audio.
  void use_wav_source(const std::vector<float>& samples, SourceOptions options = {}) {
    write_float_wav(source_path_, samples, options.rate);
    platform::audio::SourceConfig config;
    config.kind = platform::audio::SourceConfig::Kind::wav_file;
    config.wav_path = source_path_;
    config.paced = options.paced;
    config.lead_in = options.lead_in;
    const auto faults = options.faults;
    source_end_ = std::make_shared<std::promise<void>>();
    source_done_ = source_end_->get_future().share();
    // Every tap made from this config runs on_end; the first one counts.
    config.on_end = [end = source_end_, once = std::make_shared<std::once_flag>()] {
      std::call_once(*once, [&] { end->set_value(); });
    };
    if (options.hold_until_started) {
      log_.reset();  // the previous sink goes back before the next one takes over
      log_ = std::make_shared<test_support::LogCapture>();
      config.hold = [log = std::weak_ptr(log_)] {
        const auto capture = log.lock();
        return capture && capture->out().find("Audio capture started\n") == std::string::npos;
      };
    }
    platform::audio::set_system_audio_source(config);
    platform::audio::set_fault_injection(faults);
  }

  // The log since the last source that held its signal.
  const test_support::LogCapture& log() const { return *log_; }

  // Waits until the source has delivered its last sample.
  bool wait_source_end() { return source_done_.wait_for(std::chrono::seconds(20)) == std::future_status::ready; }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
};

}  // namespace capture_test
