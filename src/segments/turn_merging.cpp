#include "src/segments/turn_merging.hpp"

#include <algorithm>
#include <utility>

namespace velmora_lib::segments {
namespace {

bool same_speaker(std::uint8_t a, std::uint8_t b) { return (a == 0) == (b == 0); }

void append_silence(SpeechSegment& turn, std::size_t count) { turn.samples.resize(turn.samples.size() + count, 0.0f); }

// A new turn from `segment`, starting where the turn before it ended.
SpeechSegment open_after(const SpeechSegment& previous, SpeechSegment&& segment) {
  const float duration = segment.end - segment.start;
  return SpeechSegment{std::move(segment.samples), previous.end, previous.end + duration, segment.speaker};
}

}  // namespace

std::vector<SpeechSegment> merge_segments(std::vector<SpeechSegment> user, std::vector<SpeechSegment> remote,
                                          float user_offset, float remote_offset) {
  std::vector<SpeechSegment> all;
  all.reserve(user.size() + remote.size());
  for (auto [side, offset] : {std::pair{&user, user_offset}, std::pair{&remote, remote_offset}}) {
    for (SpeechSegment& s : *side) {
      s.start += offset;
      s.end += offset;
      all.push_back(std::move(s));
    }
  }
  std::stable_sort(all.begin(), all.end(),
                   [](const SpeechSegment& a, const SpeechSegment& b) { return a.start < b.start; });

  std::vector<SpeechSegment> turns;
  if (all.empty()) return turns;
  SpeechSegment turn = std::move(all.front());
  for (std::size_t i = 1; i < all.size(); ++i) {
    SpeechSegment& segment = all[i];
    if (same_speaker(segment.speaker, turn.speaker)) {
      const float gap = segment.start - turn.end;
      if (gap <= kLongestJoinedPause) {
        if (gap > 0.0f) {
          append_silence(turn, static_cast<std::size_t>(gap * 48000.0f));
          turn.end += gap;
        }
        turn.samples.insert(turn.samples.end(), segment.samples.begin(), segment.samples.end());
        turn.end += segment.end - segment.start;
        continue;
      }
    } else {
      append_silence(turn, kSpeakerChangePause);
      turn.end += 1.0f;
    }
    SpeechSegment next = open_after(turn, std::move(segment));
    turns.push_back(std::move(turn));
    turn = std::move(next);
  }
  turns.push_back(std::move(turn));
  return turns;
}

}  // namespace velmora_lib::segments
