#include "src/segments/merged_recording.hpp"

#include "common/log.hpp"
#include "common/text.hpp"
#include "common/wav_writer.hpp"
#include "src/audio/speech_detection.hpp"
#include "src/segments/turn_samples.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

namespace velmora_lib::segments {

namespace {

// The recording's pieces in order: `silence(count)` for each positive gap before a
// turn, then `samples(turn)`.
template <typename Turn, typename Silence, typename Samples>
bool walk_timeline(const std::vector<Turn>& merged, Silence silence, Samples samples) {
  float previous_end = 0.0f;
  for (const Turn& turn : merged) {
    const float gap = turn.start - previous_end;
    // An infinite start (only from an infinite offset) has no sample count.
    if (gap > 0.0f && std::isfinite(gap) && !silence(static_cast<std::size_t>(gap * 48000.0f))) return false;
    if (!samples(turn)) return false;
    previous_end = turn.end;
  }
  return true;
}

// Samples converted per write.
constexpr std::size_t kWritePiece = 4096;
// Samples of a turn read per call, fewer and larger reads of its recording.
constexpr std::size_t kReadPiece = 16384;

// Writes samples as 16-bit values in pieces; a piece the writer refuses whole (at its
// size limit) goes sample by sample, so the file keeps every sample that fits.
common::Status write_pcm16(common::wav::Pcm16WavWriter& writer, std::span<const float> samples,
                           std::array<std::int16_t, kWritePiece>& pcm) {
  for (std::size_t at = 0; at < samples.size(); at += kWritePiece) {
    const std::span<const float> piece = samples.subspan(at, std::min(kWritePiece, samples.size() - at));
    audio::to_pcm16_block(piece, pcm);
    const std::uint32_t before = writer.data_bytes();
    common::Status written = writer.write_samples(std::span(pcm).first(piece.size()));
    if (!written && writer.data_bytes() == before) {
      for (std::size_t i = 0; i < piece.size() && written.ok(); ++i) written = writer.write_sample(pcm[i]);
      if (written.ok()) continue;
    }
    if (!written) return written;
  }
  return {};
}

}  // namespace

std::vector<float> merged_timeline(const std::vector<audio::SpeechSegment>& merged) {
  std::vector<float> timeline;
  walk_timeline(
      merged,
      [&](std::size_t count) {
        timeline.resize(timeline.size() + count, 0.0f);
        return true;
      },
      [&](const audio::SpeechSegment& turn) {
        timeline.insert(timeline.end(), turn.samples.begin(), turn.samples.end());
        return true;
      });
  return timeline;
}

namespace {

// Writes the turns' timeline; `emit_turn(turn, write)` hands each turn's samples to
// `write` in blocks and gives the first failure, of `write` or its own.
template <typename Turn, typename EmitTurn>
common::Status write_merged(const std::vector<Turn>& merged, const std::string& path, EmitTurn emit_turn) {
  auto writer = common::wav::Pcm16WavWriter::create(path, 48000, 1);
  if (!writer) return common::fail("Failed to create WAV writer: " + writer.error());
  // Written from the turns as the timeline runs, never built whole.
  std::array<std::int16_t, kWritePiece> pcm;
  const std::vector<float> zeros(kWritePiece, 0.0f);
  std::size_t total = 0;
  const auto write = [&](std::span<const float> samples) -> common::Status {
    total += samples.size();
    const common::Status written = write_pcm16(*writer, samples, pcm);
    if (!written) return common::fail("Failed to write sample: " + written.error());
    return {};
  };
  common::Status failure;
  walk_timeline(
      merged,
      [&](std::size_t count) {
        for (std::size_t left = count; left > 0 && failure.ok(); left -= std::min(left, kWritePiece)) {
          failure = write(std::span(zeros).first(std::min(left, kWritePiece)));
        }
        return failure.ok();
      },
      [&](const Turn& turn) {
        failure = emit_turn(turn, write);
        return failure.ok();
      });
  if (!failure) return failure;
  const common::Status finished = writer->finalize();
  if (!finished) return common::fail("Failed to finalize WAV file: " + finished.error());
  common::log::progress("  Total duration: " + common::format_fixed(static_cast<float>(total) / 48000.0f, 1) + "s (" +
                        std::to_string(total) + " samples @ 48kHz mono)");
  return {};
}

}  // namespace

common::Status save_merged_audio(const std::vector<audio::SpeechSegment>& merged, const std::string& path) {
  return write_merged(merged, path, [](const audio::SpeechSegment& turn, const auto& write) {
    return write(std::span<const float>(turn.samples));
  });
}

common::Status save_merged_audio(const std::vector<PieceTurn>& merged, const SideReader& read,
                                 const std::string& path) {
  std::vector<float> buffer(kReadPiece);
  return write_merged(merged, path, [&](const PieceTurn& turn, const auto& write) {
    return for_each_turn_block(turn, read, buffer, write);
  });
}

}  // namespace velmora_lib::segments
