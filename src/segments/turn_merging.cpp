/*
 * Joins both sides' speech into turns in two passes over one start-sorted list. combine adds each
 * side's offset and sorts the sides together. lay_out_turns then fixes each turn's segments, times
 * and sample count, and the silence before each segment. After that, merge_segments copies the
 * samples into turns sized once, and merge_runs describes the same turns as pieces that point into
 * each side's recording. Both entry points share the layout, so their turns have the same times
 * and sizes. silence_before is filled by the layout pass and read by the building pass, indexed
 * like the sorted list.
 */
#include "src/segments/turn_merging.hpp"

#include "common/huge_pages.hpp"

#include <algorithm>
#include <tuple>
#include <utility>

namespace velmora_lib::segments {
namespace {

// A run with the side it was found on and its times after the side's offset.
struct SourcedRun {
  audio::SpeechRun run;
  float start = 0.0f, end = 0.0f;
  std::uint8_t speaker = 0;
  std::uint8_t source = kUserSide;
};

// Speakers compare only as zero or non-zero, so any two non-zero speakers count as the same:
// speakers 1 and 2 join one turn.
bool same_speaker(std::uint8_t a, std::uint8_t b) { return (a == 0) == (b == 0); }

// A turn's place before its samples are copied: its segments (a run of the sorted
// list), its times and its sample count, so that it is allocated once at its size.
struct TurnLayout {
  std::size_t first = 0, count = 1;
  float start = 0.0f, end = 0.0f;
  std::uint8_t speaker = 0;
  // Set when the turn ended at a change of speaker; the turn then ends with kSpeakerChangePause
  // samples of silence.
  bool speaker_change = false;
  std::size_t samples = 0;
};

std::size_t sample_count(const SpeechSegment& segment) { return segment.samples.size(); }
// A run's sample count is its count field, so runs and segments lay out alike.
std::size_t sample_count(const SourcedRun& run) { return run.run.count; }

template <typename Segment>
TurnLayout layout_of(std::size_t index, const Segment& segment, float start, float end) {
  return TurnLayout{index, 1, start, end, segment.speaker, false, sample_count(segment)};
}

// The turns' layouts, and for each segment the silence put before it in its turn.
template <typename Segment>
std::vector<TurnLayout> lay_out_turns(const std::vector<Segment>& all, std::vector<std::size_t>& silence_before) {
  std::vector<TurnLayout> layouts;
  // `all` must not be empty because front() is read without a check; both callers return before
  // this on an empty list.
  TurnLayout turn = layout_of(0, all.front(), all.front().start, all.front().end);
  for (std::size_t i = 1; i < all.size(); ++i) {
    const Segment& segment = all[i];
    // For the same speaker, the segment joins the turn when its gap is at most 15.0 s; a longer
    // gap falls through to start a new turn without the speaker-change pause.
    if (same_speaker(segment.speaker, turn.speaker)) {
      const float gap = segment.start - turn.end;
      if (gap <= kLongestJoinedPause) {
        if (gap > 0.0f) {
          // A positive gap becomes silence before this segment: a gap of 2.5 s gives 120000
          // samples, added to the turn's count and its end. An overlap (a negative gap) adds no
          // silence.
          silence_before[i] = static_cast<std::size_t>(gap * 48000.0f);
          turn.samples += silence_before[i];
          turn.end += gap;
        }
        turn.samples += sample_count(segment);
        // The end grows by the segment's duration, not to the segment's end, so the turn's times
        // stay on the compacted timeline.
        turn.end += segment.end - segment.start;
        ++turn.count;
        continue;
      }
    } else {
      // A different speaker closes the turn with 48000 samples of silence and one second added to
      // its end, so the next turn begins one second later.
      turn.speaker_change = true;
      turn.samples += kSpeakerChangePause;
      turn.end += 1.0f;
    }
    // The new turn starts where the one before it ended.
    const float duration = segment.end - segment.start;
    layouts.push_back(turn);
    // The real gap is dropped. After a turn ending at 20.0 s, a segment at 40.0–42.0 s becomes
    // 20.0–22.0 s for the same speaker, or 21.0–23.0 s after a speaker change.
    turn = layout_of(i, segment, turn.end, turn.end + duration);
  }
  // The last turn is pushed after the loop and never gets the speaker-change pause.
  layouts.push_back(turn);
  return layouts;
}

// Both sides with their offsets added, in one list sorted by start (stable, user first).
template <typename Segment, typename Wrap>
auto combine(std::vector<Segment> user, std::vector<Segment> remote, float user_offset, float remote_offset,
             Wrap wrap) {
  using Combined = decltype(wrap(std::move(user.front()), std::uint8_t{0}));
  std::vector<Combined> all;
  all.reserve(user.size() + remote.size());
  // The user side goes in first, so stable_sort keeps user segments ahead of remote ones at equal
  // starts.
  for (auto [side, offset, source] :
       {std::tuple{&user, user_offset, kUserSide}, std::tuple{&remote, remote_offset, kRemoteSide}}) {
    for (Segment& s : *side) {
      s.start += offset;
      s.end += offset;
      all.push_back(wrap(std::move(s), source));
    }
  }
  std::stable_sort(all.begin(), all.end(), [](const Combined& a, const Combined& b) { return a.start < b.start; });
  return all;
}

}  // namespace

std::vector<PieceTurn> merge_runs(std::vector<audio::SpeechRun> user, std::vector<audio::SpeechRun> remote,
                                  float user_offset, float remote_offset) {
  const std::vector<SourcedRun> all = combine(std::move(user), std::move(remote), user_offset, remote_offset,
                                              [](audio::SpeechRun run, std::uint8_t source) {
                                                // Each run keeps its place (first, count) in its
                                                // side's recording and is tagged with its side. Its
                                                // start, end and speaker are copied beside it
                                                // because lay_out_turns reads those fields directly.
                                                return SourcedRun{run, run.start, run.end, run.speaker, source};
                                              });
  std::vector<PieceTurn> turns;
  // No runs give no turns; this check is needed before lay_out_turns, which needs at least one
  // element.
  if (all.empty()) return turns;
  std::vector<std::size_t> silence_before(all.size(), 0);
  const std::vector<TurnLayout> layouts = lay_out_turns(all, silence_before);
  turns.reserve(layouts.size());
  for (const TurnLayout& layout : layouts) {
    // size is the layout's sample count, which equals the sum of the pieces' counts pushed below.
    PieceTurn turn{{}, layout.start, layout.end, layout.speaker, layout.samples};
    for (std::size_t i = layout.first; i < layout.first + layout.count; ++i) {
      if (silence_before[i] > 0) turn.pieces.push_back(TurnPiece{kSilenceSide, 0, silence_before[i]});
      // Each segment gives its silence piece, if any, then a piece for its run's samples [first,
      // first + count) on its side.
      turn.pieces.push_back(TurnPiece{all[i].source, all[i].run.first, all[i].run.count});
    }
    if (layout.speaker_change) turn.pieces.push_back(TurnPiece{kSilenceSide, 0, kSpeakerChangePause});
    turns.push_back(std::move(turn));
  }
  return turns;
}

std::vector<SpeechSegment> merge_segments(std::vector<SpeechSegment> user, std::vector<SpeechSegment> remote,
                                          float user_offset, float remote_offset) {
  // Checked before combine because lay_out_turns reads the first element.
  if (user.empty() && remote.empty()) return {};
  std::vector<SpeechSegment> all = combine(std::move(user), std::move(remote), user_offset, remote_offset,
                                           [](SpeechSegment s, std::uint8_t) { return s; });
  std::vector<SpeechSegment> turns;
  std::vector<std::size_t> silence_before(all.size(), 0);
  const std::vector<TurnLayout> layouts = lay_out_turns(all, silence_before);
  turns.reserve(layouts.size());
  for (const TurnLayout& layout : layouts) {
    SpeechSegment turn{{}, layout.start, layout.end, layout.speaker};
    turn.samples.reserve(layout.samples);
    // The room is reserved at the layout's exact count, so the inserts below do not reallocate;
    // prefault_pages gets that room's address and size in bytes.
    common::prefault_pages(turn.samples.data(), layout.samples * sizeof(float));
    for (std::size_t i = layout.first; i < layout.first + layout.count; ++i) {
      turn.samples.insert(turn.samples.end(), silence_before[i], 0.0f);
      turn.samples.insert(turn.samples.end(), all[i].samples.begin(), all[i].samples.end());
      // Swapping with an empty vector frees the segment's storage, which clear() would keep.
      std::vector<float>().swap(all[i].samples);  // each sample held once, in its segment or its turn
    }
    // The speaker-change silence goes after the turn's last segment, matching the 48000 samples
    // counted in the layout.
    if (layout.speaker_change) turn.samples.insert(turn.samples.end(), kSpeakerChangePause, 0.0f);
    turns.push_back(std::move(turn));
  }
  return turns;
}

}  // namespace velmora_lib::segments
