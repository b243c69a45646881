/*
 * Builds the transcript document from transcribed segments and writes it as JSON. Segments are
 * grouped into a new turn wherever the speaker changes. Each turn keeps its segments as sentences
 * with a document-wide index, and the statistics sum the durations for each side. The writer emits
 * full_conversation, turns and statistics in that order, in whichever layout the caller picks.
 */
#include "src/transcription/transcript_document.hpp"

#include "common/text.hpp"

#include <cstddef>
#include <utility>

namespace velmora_lib::transcription {
namespace {

// Speaker 0 is User; every other value, negative ones included, is Remote.
const char* speaker_name(int speaker) { return speaker == 0 ? "User" : "Remote"; }

TranscriptStatistics statistics_of(const std::vector<MeetingTranscript>& transcripts) {
  TranscriptStatistics stats;
  for (const MeetingTranscript& t : transcripts) {
    // A segment whose end comes before its start adds a negative duration to both sums.
    const float duration = t.end - t.start;
    stats.total_duration += duration;
    (t.speaker == 0 ? stats.user_duration : stats.remote_duration) += duration;
  }
  // Not taken for a zero, negative or NaN total.
  if (stats.total_duration > 0.0f) {
    // Percentages are shares of the summed durations: 6 s of User and 2 s of Remote give 75 and
    // 25. With no segments the total stays -0.0, so both percentages stay 0.
    stats.user_percentage = (stats.user_duration / stats.total_duration) * 100.0f;
    stats.remote_percentage = (stats.remote_duration / stats.total_duration) * 100.0f;
  }
  stats.total_segments = transcripts.size();
  return stats;
}

// Requires a non-empty segment list, since the end time comes from its last element. turns_of only
// calls it with at least one segment.
ConversationTurn close_turn(std::string speaker, float start_time, std::vector<TranscriptSegment> segments) {
  ConversationTurn turn;
  turn.speaker = std::move(speaker);
  turn.start_time = start_time;
  turn.end_time = segments.back().end_time;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) turn.text += ' ';
    turn.text += segments[i].text;
  }
  turn.sentences = std::move(segments);
  return turn;
}

std::vector<ConversationTurn> turns_of(const std::vector<MeetingTranscript>& transcripts) {
  std::vector<ConversationTurn> turns;
  std::vector<TranscriptSegment> open_segments;
  // These two values only matter once i > 0, because the first segment always opens a turn.
  int open_speaker = 0;
  float open_start = 0.0f;
  for (std::size_t i = 0; i < transcripts.size(); ++i) {
    const MeetingTranscript& t = transcripts[i];
    if (i == 0 || t.speaker != open_speaker) {
      // Moving out leaves open_segments in an unspecified state, so the clear below resets it
      // before reuse.
      if (i > 0) turns.push_back(close_turn(speaker_name(open_speaker), open_start, std::move(open_segments)));
      open_segments.clear();
      open_speaker = t.speaker;
      open_start = t.start;
    }
    // Speakers 0, 0, 1 give a User turn with sentences 1 and 2, then a Remote turn with sentence
    // 3. The text is trimmed again here, so untrimmed input still meets the segment's rule.
    open_segments.push_back(TranscriptSegment{i + 1, speaker_name(t.speaker), t.start, t.end, t.end - t.start,
                                              common::trim_unicode_whitespace(t.text)});
  }
  // Closes the last open turn. With no segments nothing is open, and the document has no turns.
  if (!open_segments.empty()) {
    turns.push_back(close_turn(speaker_name(open_speaker), open_start, std::move(open_segments)));
  }
  return turns;
}

void write_segment(common::json::JsonWriter& w, const TranscriptSegment& s) {
  w.begin_object();
  w.member("index", s.index);
  w.member("speaker", s.speaker);
  w.member("start_time", s.start_time);
  w.member("end_time", s.end_time);
  w.member("duration", s.duration);
  w.member("text", s.text);
  w.end_object();
}

void write_turn(common::json::JsonWriter& w, const ConversationTurn& turn) {
  w.begin_object();
  w.member("speaker", turn.speaker);
  w.member("start_time", turn.start_time);
  w.member("end_time", turn.end_time);
  w.member("text", turn.text);
  w.key("sentences");
  w.begin_array();
  for (const TranscriptSegment& s : turn.sentences) write_segment(w, s);
  w.end_array();
  w.end_object();
}

void write_statistics(common::json::JsonWriter& w, const TranscriptStatistics& stats) {
  w.begin_object();
  w.member("total_duration", stats.total_duration);
  w.member("user_duration", stats.user_duration);
  w.member("user_percentage", stats.user_percentage);
  w.member("remote_duration", stats.remote_duration);
  w.member("remote_percentage", stats.remote_percentage);
  w.member("total_segments", stats.total_segments);
  w.end_object();
}

}  // namespace

MeetingTranscriptJson create_json_output(const std::vector<MeetingTranscript>& transcripts,
                                         const std::string& full_conversation) {
  return MeetingTranscriptJson{full_conversation, turns_of(transcripts), statistics_of(transcripts)};
}

// Keys and nested objects are written in a fixed order, so both layouts differ only in white
// space.
std::string write_transcript(const MeetingTranscriptJson& document, common::json::Layout layout) {
  common::json::JsonWriter w(layout);
  w.begin_object();
  w.member("full_conversation", document.full_conversation);
  w.key("turns");
  w.begin_array();
  for (const ConversationTurn& turn : document.turns) write_turn(w, turn);
  w.end_array();
  w.key("statistics");
  write_statistics(w, document.statistics);
  w.end_object();
  return w.take();
}

common::JsonText to_json_text(const MeetingTranscriptJson& document) {
  return common::JsonText{write_transcript(document, common::json::Layout::compact)};
}

}  // namespace velmora_lib::transcription
