#include "src/segments/turn_merging.hpp"

#include "common/huge_pages.hpp"

#include <algorithm>
#include <utility>

namespace velmora_lib::segments {
namespace {

bool same_speaker(std::uint8_t a, std::uint8_t b) { return (a == 0) == (b == 0); }

// A turn's place before its samples are copied: its segments (a run of the sorted
// list), its times and its sample count, so that it is allocated once at its size.
struct TurnLayout {
  std::size_t first = 0, count = 1;
  float start = 0.0f, end = 0.0f;
  std::uint8_t speaker = 0;
  bool speaker_change = false;
  std::size_t samples = 0;
};

TurnLayout layout_of(std::size_t index, const SpeechSegment& segment, float start, float end) {
  return TurnLayout{index, 1, start, end, segment.speaker, false, segment.samples.size()};
}

// The turns' layouts, and for each segment the silence put before it in its turn.
std::vector<TurnLayout> lay_out_turns(const std::vector<SpeechSegment>& all, std::vector<std::size_t>& silence_before) {
  std::vector<TurnLayout> layouts;
  TurnLayout turn = layout_of(0, all.front(), all.front().start, all.front().end);
  for (std::size_t i = 1; i < all.size(); ++i) {
    const SpeechSegment& segment = all[i];
    if (same_speaker(segment.speaker, turn.speaker)) {
      const float gap = segment.start - turn.end;
      if (gap <= kLongestJoinedPause) {
        if (gap > 0.0f) {
          silence_before[i] = static_cast<std::size_t>(gap * 48000.0f);
          turn.samples += silence_before[i];
          turn.end += gap;
        }
        turn.samples += segment.samples.size();
        turn.end += segment.end - segment.start;
        ++turn.count;
        continue;
      }
    } else {
      turn.speaker_change = true;
      turn.samples += kSpeakerChangePause;
      turn.end += 1.0f;
    }
    // The new turn starts where the one before it ended.
    const float duration = segment.end - segment.start;
    layouts.push_back(turn);
    turn = layout_of(i, segment, turn.end, turn.end + duration);
  }
  layouts.push_back(turn);
  return layouts;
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
  std::vector<std::size_t> silence_before(all.size(), 0);
  const std::vector<TurnLayout> layouts = lay_out_turns(all, silence_before);
  turns.reserve(layouts.size());
  for (const TurnLayout& layout : layouts) {
    SpeechSegment turn{{}, layout.start, layout.end, layout.speaker};
    turn.samples.reserve(layout.samples);
    common::prefault_pages(turn.samples.data(), layout.samples * sizeof(float));
    for (std::size_t i = layout.first; i < layout.first + layout.count; ++i) {
      turn.samples.insert(turn.samples.end(), silence_before[i], 0.0f);
      turn.samples.insert(turn.samples.end(), all[i].samples.begin(), all[i].samples.end());
      std::vector<float>().swap(all[i].samples);  // each sample held once, in its segment or its turn
    }
    if (layout.speaker_change) turn.samples.insert(turn.samples.end(), kSpeakerChangePause, 0.0f);
    turns.push_back(std::move(turn));
  }
  return turns;
}

}  // namespace velmora_lib::segments
