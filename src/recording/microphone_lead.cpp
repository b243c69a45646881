#include "src/recording/microphone_lead.hpp"

#include "common/wav_writer.hpp"

#include <algorithm>
#include <cmath>

namespace velmora_lib::recording {
namespace {

using std::chrono::steady_clock;

constexpr double kRate = common::wav::kRecordingSampleRate;

}  // namespace

ClockReading ClockReading::now() { return {steady_clock::now(), std::chrono::system_clock::now()}; }

steady_clock::time_point first_sample_time(steady_clock::time_point start, const ClockReading& arrival,
                                           std::optional<double> captured_at_ms, std::size_t frames) {
  using Millis = std::chrono::duration<double, std::milli>;
  // A page buffer comes just after its last sample was captured.
  const auto fallback = arrival.steady - std::chrono::duration_cast<steady_clock::duration>(
                                             std::chrono::duration<double>(static_cast<double>(frames) / kRate));
  if (!captured_at_ms || !std::isfinite(*captured_at_ms)) return fallback;
  const Millis age = Millis(arrival.wall.time_since_epoch()) - Millis(*captured_at_ms);
  if (age < -Millis(kStampSlack) || age > Millis(kMaxStampAge)) return fallback;
  const auto captured = arrival.steady - std::chrono::duration_cast<steady_clock::duration>(age);
  if (captured < start - kStampSlack) return fallback;
  return captured;
}

std::uint64_t lead_frames(steady_clock::time_point start, steady_clock::time_point captured, std::size_t frames) {
  if (frames == 0 || captured <= start) return 0;
  const double buffers = std::chrono::duration<double>(captured - start).count() * kRate / static_cast<double>(frames);
  return static_cast<std::uint64_t>(buffers + 0.5) * frames;
}

namespace {

steady_clock::duration frames_duration(double frames) {
  return std::chrono::duration_cast<steady_clock::duration>(std::chrono::duration<double>(frames / kRate));
}

common::Status write_silence(common::wav::FloatWavWriter& writer, std::uint64_t frames) {
  const std::vector<float> silence(static_cast<std::size_t>(kRate));  // a second at a time
  while (frames > 0) {
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(frames, silence.size()));
    if (auto written = writer.write_samples(std::span<const float>(silence).first(piece)); !written) return written;
    frames -= piece;
  }
  return {};
}

}  // namespace

common::Status MicrophoneLead::add(common::wav::FloatWavWriter& writer, const ClockReading& arrival,
                                   std::optional<double> captured_at_ms, std::span<const unsigned char> bytes) {
  const std::size_t frames = bytes.size() / 4;
  if (frames == 0) return {};
  Buffer buffer{{bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(frames * 4)},
                first_sample_time(start_, arrival, captured_at_ms, frames)};
  if (released_) return place(writer, buffer);
  const auto first = buffer.first_sample - frames_duration(static_cast<double>(held_frames_));
  first_sample_ = first_sample_ ? std::min(*first_sample_, first) : first;
  if (quantum_ == 0) quantum_ = frames;
  held_frames_ += frames;
  held_.push_back(std::move(buffer));
  if (held_frames_ < kHoldFrames) return {};
  return release(writer);
}

common::Status MicrophoneLead::release(common::wav::FloatWavWriter& writer) {
  if (released_ || !first_sample_) return {};
  released_ = true;
  const std::uint64_t lead = lead_frames(start_, *first_sample_, quantum_);
  // The file's clock from where its first buffer went, so a lead rounded to
  // whole buffers does not count as lateness.
  file_start_ = *first_sample_ - frames_duration(static_cast<double>(lead));
  window_start_ = held_.front().first_sample;
  least_late_ = 0;
  if (auto written = write_silence(writer, lead); !written) return written;
  placed_ = lead;
  std::vector<Buffer> held = std::move(held_);
  held_.clear();
  for (const Buffer& buffer : held)
    if (auto written = place(writer, buffer); !written) return written;
  return {};
}

common::Status MicrophoneLead::place(common::wav::FloatWavWriter& writer, const Buffer& buffer) {
  const double since = std::chrono::duration<double>(buffer.first_sample - file_start_).count();
  const std::int64_t late = static_cast<std::int64_t>(since * kRate) - static_cast<std::int64_t>(placed_);
  least_late_ = std::min(least_late_, late);
  std::uint64_t silence = 0;
  if (buffer.first_sample - window_start_ >= kGapWindow) {
    // Lost buffers are whole ones: three quarters of one is past any jitter.
    const double lost = static_cast<double>(least_late_) / static_cast<double>(quantum_) + 0.25;
    if (lost >= 1.0) silence = static_cast<std::uint64_t>(lost) * quantum_;
    window_start_ = buffer.first_sample;
    least_late_ = late - static_cast<std::int64_t>(silence);
  }
  if (auto written = write_silence(writer, silence); !written) return written;
  if (auto written = writer.write_sample_bytes(buffer.bytes); !written) return written;
  placed_ += silence + buffer.bytes.size() / 4;
  return {};
}

}  // namespace velmora_lib::recording
