/*
 * Places a microphone file's first buffer on its recording's steady-clock timeline:
 * first_sample_time picks that buffer's capture moment from the page's stamp or from its arrival,
 * lead_frames turns the gap since the start into frames, and write_silence writes them before the
 * samples.
 */
#include "src/recording/microphone_lead.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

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
  // Positive when the stamp lies in the past; it is measured on the wall clock and then carried
  // over to the steady clock from the same reading.
  const Millis age = Millis(arrival.wall.time_since_epoch()) - Millis(*captured_at_ms);
  if (age < -Millis(kStampSlack) || age > Millis(kMaxStampAge)) return fallback;
  const auto captured = arrival.steady - std::chrono::duration_cast<steady_clock::duration>(age);
  if (captured < start - kStampSlack) return fallback;
  return captured;
}

std::uint64_t lead_frames(steady_clock::time_point start, steady_clock::time_point captured) {
  if (captured <= start) return 0;
  // Rounded to the nearest frame: 0.25 s after the start at 48,000 Hz gives 12,000 frames.
  return static_cast<std::uint64_t>(std::chrono::duration<double>(captured - start).count() * kRate + 0.5);
}

common::Status write_silence(common::wav::FloatWavWriter& writer, std::uint64_t frames) {
  const std::vector<float> silence(static_cast<std::size_t>(kRate));  // a second at a time
  while (frames > 0) {
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(frames, silence.size()));
    // Stops at the first failed write and returns its status; silence already written stays in the
    // file.
    if (auto written = writer.write_samples(std::span<const float>(silence).first(piece)); !written) return written;
    frames -= piece;
  }
  return {};
}

}  // namespace velmora_lib::recording
