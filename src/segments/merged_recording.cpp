#include "src/segments/merged_recording.hpp"

#include "common/text.hpp"
#include "common/wav_writer.hpp"
#include "src/audio/speech_detection.hpp"

#include <cmath>
#include <iostream>

namespace velmora_lib::segments {

std::vector<float> merged_timeline(const std::vector<audio::SpeechSegment>& merged) {
  std::vector<float> timeline;
  float previous_end = 0.0f;
  for (const audio::SpeechSegment& turn : merged) {
    const float gap = turn.start - previous_end;
    // An infinite start (only from an infinite offset) has no sample count.
    if (gap > 0.0f && std::isfinite(gap)) {
      timeline.resize(timeline.size() + static_cast<std::size_t>(gap * 48000.0f), 0.0f);
    }
    timeline.insert(timeline.end(), turn.samples.begin(), turn.samples.end());
    previous_end = turn.end;
  }
  return timeline;
}

common::Status save_merged_audio(const std::vector<audio::SpeechSegment>& merged, const std::string& path) {
  const std::vector<float> timeline = merged_timeline(merged);
  auto writer = common::wav::Pcm16WavWriter::create(path, 48000, 1);
  if (!writer) return common::fail("Failed to create WAV writer: " + writer.error());
  for (float sample : timeline) {
    const common::Status written = writer->write_sample(audio::to_pcm16(sample));
    if (!written) return common::fail("Failed to write sample: " + written.error());
  }
  const common::Status finished = writer->finalize();
  if (!finished) return common::fail("Failed to finalize WAV file: " + finished.error());
  std::cout << "  Total duration: " << common::format_fixed(static_cast<float>(timeline.size()) / 48000.0f, 1) << "s ("
            << timeline.size() << " samples @ 48kHz mono)" << std::endl;
  return {};
}

}  // namespace velmora_lib::segments
