/*
 * Makes a mono float capture source from a WAV file. The factory scales integer samples to floats,
 * averages the channels into mono and turns the lead-in from milliseconds into frames.
 * WavFileSource then delivers silence until the lead-in ends, lengthening it a buffer at a time
 * while hold answers true, and then the file. Every read's timing counts from the steady-clock
 * instant of the first read that returned samples. open() resets the position, the lead-in end and
 * the flags, so a reopened source starts from the beginning again.
 */
#include "common/wav_reader.hpp"
#include "platform/audio/system_audio_source.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

namespace platform::audio {
namespace {

using common::wav::SampleFormat;

common::Result<std::vector<float>> read_as_float(common::wav::WavReader& reader) {
  const auto& format = reader.format();
  if (format.sample_format == SampleFormat::floating) return reader.read_f32();
  auto ints = reader.read_i32();
  if (!ints) return ints.failure();
  // Integers are scaled by 2^−(bits−1): with 16 bits, 32767 becomes 32767/32768 and −32768 becomes
  // −1.0.
  const double scale = std::ldexp(1.0, -(format.bits_per_sample - 1));
  std::vector<float> out(ints->size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>((*ints)[i] * scale);
  return out;
}

// Lead-in silence, as long as it is held, then the file's samples.
class WavFileSource final : public CaptureSource {
 public:
  WavFileSource(std::vector<float> samples, std::uint32_t rate, bool paced, std::size_t lead_in,
                std::function<bool()> hold)
      : samples_(std::move(samples)), rate_(rate), paced_(paced), lead_in_(lead_in), hold_(std::move(hold)) {}

  StreamDescription format() const override { return mono_float_description(rate_); }
  common::Status open() override {
    position_ = 0;
    lead_end_ = lead_in_;
    released_ = false;
    started_ = false;
    interrupted_ = false;
    return {};
  }

  // A read waits at most a buffer's time, so it need not be woken.
  void interrupt() override { interrupted_ = true; }

  std::size_t read(std::span<float> out) override {
    if (interrupted_) return 0;
    // Hold is asked only at the lead-in's end. A true answer adds this buffer's length of silence,
    // while a false answer or no hold releases the file for good.
    if (!released_ && position_ == lead_end_) {
      if (hold_ && hold_())
        lead_end_ += out.size();
      else
        released_ = true;
    }
    const bool in_lead = position_ < lead_end_;
    // For example, with lead_end_ 480, 1000 file samples and position_ 960, 520 are left. Once the
    // file is used up, n is 0 and the read reports the end.
    const std::size_t left = in_lead ? lead_end_ - position_ : lead_end_ + samples_.size() - position_;
    const std::size_t n = std::min(out.size(), left);
    if (n == 0) return 0;
    // start_ is fixed at the first read that returns samples, and every later time is derived from
    // it.
    if (!started_) start_ = std::chrono::steady_clock::now();
    started_ = true;
    first_sample_time_ = start_ + at_rate(position_);
    // Lead-in silence is always paced. At 48 kHz, position 0 and n 480, the read sleeps until
    // start_ + 10 ms, when its last sample would have played.
    if (in_lead || paced_) std::this_thread::sleep_until(start_ + at_rate(position_ + n));
    if (in_lead)
      std::fill_n(out.begin(), n, 0.0f);
    else
      std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(position_ - lead_end_), n, out.begin());
    position_ += n;
    return n;
  }

  void close() override {}

  // The file's own clock: a paced buffer is handed over once its last sample
  // would have been played.
  std::chrono::steady_clock::time_point first_sample_time() const override { return first_sample_time_; }

 private:
  std::chrono::steady_clock::duration at_rate(std::size_t position) const {
    using namespace std::chrono;
    // Conversion goes through double seconds, so position / rate need not divide evenly.
    return duration_cast<steady_clock::duration>(duration<double>(static_cast<double>(position) / rate_));
  }

  std::vector<float> samples_;
  std::uint32_t rate_;
  bool paced_;
  std::size_t lead_in_;
  std::function<bool()> hold_;
  // Depends on lead_in_ being declared above this field; member initializers run in declaration
  // order.
  std::size_t lead_end_ = lead_in_;
  bool released_ = false;
  std::size_t position_ = 0;
  bool started_ = false;
  // Atomic because interrupt() may be called from another thread while a read is running.
  std::atomic<bool> interrupted_{false};
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point first_sample_time_;
};

}  // namespace

common::Result<std::unique_ptr<CaptureSource>> make_wav_file_source(const std::string& path, bool paced,
                                                                    std::chrono::milliseconds lead_in,
                                                                    std::function<bool()> hold) {
  auto reader = common::wav::WavReader::open(path);
  if (!reader) return common::fail("cannot read system-audio WAV source: " + reader.error());
  auto interleaved = read_as_float(*reader);
  if (!interleaved) return common::fail("cannot read system-audio WAV source: " + interleaved.error());
  const std::size_t channels = reader->format().channels;
  // Integer division drops any trailing partial frame.
  std::vector<float> mono(interleaved->size() / channels);
  for (std::size_t frame = 0; frame < mono.size(); ++frame) {
    float sum = 0.0f;
    for (std::size_t c = 0; c < channels; ++c) sum += (*interleaved)[frame * channels + c];
    // An average, not a sum: stereo 0.5 and −0.1 give 0.2, so the level stays within the file's
    // range.
    mono[frame] = sum / static_cast<float>(channels);
  }
  const std::uint32_t rate = reader->format().sample_rate;
  // The rate is multiplied before the division, in 64 bits. For example, 48000 Hz and 250 ms give
  // 12000 frames.
  const auto lead_frames = static_cast<std::size_t>(static_cast<std::uint64_t>(rate) * lead_in.count() / 1000);
  return std::unique_ptr<CaptureSource>(
      std::make_unique<WavFileSource>(std::move(mono), rate, paced, lead_frames, std::move(hold)));
}

StreamDescription mono_float_description(double rate) {
  return StreamDescription{rate, kLinearPcmFormat, kFloatFormatFlag | kPackedFormatFlag, 4, 1, 4, 1, 32, 0};
}

}  // namespace platform::audio
