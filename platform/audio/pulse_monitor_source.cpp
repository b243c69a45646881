#include "platform/audio/system_audio_source.hpp"

#include "common/log.hpp"
#include "platform/audio/pulse_library.hpp"

#include <chrono>
#include <string>

namespace platform::audio {
namespace {

constexpr std::uint32_t kPulseRate = 48000;

class PulseMonitorSource final : public CaptureSource {
 public:
  explicit PulseMonitorSource(std::uint32_t frames_per_buffer) : fragment_bytes_(frames_per_buffer * 4) {}
  ~PulseMonitorSource() override { close(); }

  StreamDescription format() const override { return mono_float_description(kPulseRate); }

  common::Status open() override {
    const std::string step = "cannot record the default monitor: ";
    auto loaded = pulse_library();
    if (!loaded) return common::fail(step + loaded.error());
    pulse_ = *loaded;
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kPulseRate, 1};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = fragment_bytes_;  // small fragments keep the callback's latency near one buffer
    int error = 0;
    stream_ = pulse_->simple_new(nullptr, "Velmora", PA_STREAM_RECORD, "@DEFAULT_MONITOR@", "System Capture", &spec,
                                 nullptr, &attr, &error);
    if (!stream_) return common::fail(step + pulse_->strerror(error));
    return {};
  }

  std::size_t read(std::span<float> out) override {
    if (!stream_) return 0;
    int error = 0;
    if (pulse_->simple_read(stream_, out.data(), out.size_bytes(), &error) < 0) {
      common::log::warning(std::string("⚠️  PulseAudio capture ended: ") + pulse_->strerror(error));
      close();
      return 0;
    }
    // A buffer comes as its last sample is captured. The stream's latency is
    // no guide here: a monitor reports its sink's buffering in it, half a
    // second on an idle sink, while the samples come as they are played.
    first_sample_time_ =
        std::chrono::steady_clock::now() - std::chrono::microseconds(out.size() * 1'000'000 / kPulseRate);
    return out.size();
  }

  std::chrono::steady_clock::time_point first_sample_time() const override { return first_sample_time_; }

  void close() override {
    if (stream_) pulse_->simple_free(stream_);
    stream_ = nullptr;
  }

 private:
  std::uint32_t fragment_bytes_;
  const PulseLibrary* pulse_ = nullptr;  // set by open(); a stream implies it
  pa_simple* stream_ = nullptr;
  std::chrono::steady_clock::time_point first_sample_time_;
};

}  // namespace

common::Result<std::unique_ptr<CaptureSource>> make_pulse_monitor_source(std::uint32_t frames_per_buffer) {
  return std::unique_ptr<CaptureSource>(std::make_unique<PulseMonitorSource>(frames_per_buffer));
}

}  // namespace platform::audio
