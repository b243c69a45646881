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

void MicrophoneLead::hold(const ClockReading& arrival, std::optional<double> captured_at_ms,
                          std::span<const unsigned char> bytes) {
  const std::size_t frames = bytes.size() / 4;
  if (frames == 0) return;
  const auto before = std::chrono::duration_cast<steady_clock::duration>(
      std::chrono::duration<double>(static_cast<double>(held_.size() / 4) / kRate));
  const auto first = first_sample_time(start_, arrival, captured_at_ms, frames) - before;
  first_sample_ = first_sample_ ? std::min(*first_sample_, first) : first;
  if (first_frames_ == 0) first_frames_ = frames;
  held_.insert(held_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(frames * 4));
}

common::Status MicrophoneLead::release(common::wav::FloatWavWriter& writer) const {
  if (!first_sample_) return {};
  const std::vector<float> silence(static_cast<std::size_t>(kRate));  // a second at a time
  for (std::uint64_t frames = lead_frames(start_, *first_sample_, first_frames_); frames > 0;) {
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(frames, silence.size()));
    if (auto written = writer.write_samples(std::span<const float>(silence).first(piece)); !written) return written;
    frames -= piece;
  }
  return writer.write_sample_bytes(held_);
}

}  // namespace velmora_lib::recording
