#pragma once
// The transcript document: the whole conversation, its turns (consecutive transcribed
// segments of one speaker) and who spoke how long. Times are seconds on the merged
// recording's timeline.

#include "common/json_text.hpp"
#include "common/json_writer.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace velmora_lib::transcription {

// One transcribed segment, as the transcription command collects it.
struct MeetingTranscript {
  std::string text;
  float start = 0.0f;
  float end = 0.0f;
  int speaker = 0;  // 0 = "User" (microphone), anything else = "Remote"
};

struct TranscriptSegment {
  std::uint64_t index = 0;  // among all segments of the document, from 1
  std::string speaker;
  float start_time = 0.0f;
  float end_time = 0.0f;
  float duration = 0.0f;
  std::string text;  // trimmed of white space at both ends
};

struct ConversationTurn {
  std::string speaker;
  float start_time = 0.0f;
  float end_time = 0.0f;                     // the end of the last segment, not the latest end
  std::string text;                          // the segments' texts joined with one blank
  std::vector<TranscriptSegment> sentences;  // never empty
};

struct TranscriptStatistics {
  float total_duration = -0.0f;
  float user_duration = -0.0f;
  float user_percentage = 0.0f;
  float remote_duration = -0.0f;
  float remote_percentage = 0.0f;
  std::uint64_t total_segments = 0;
};

struct MeetingTranscriptJson {
  std::string full_conversation;
  std::vector<ConversationTurn> turns;
  TranscriptStatistics statistics;
};

// Builds the document. A new turn starts only where the speaker changes; segments are
// used in the order given, overlaps and gaps included. Cannot fail.
MeetingTranscriptJson create_json_output(const std::vector<MeetingTranscript>& transcripts,
                                         const std::string& full_conversation);

// The document as JSON text: indented for the transcript file, compact for the page.
std::string write_transcript(const MeetingTranscriptJson& document, common::json::Layout layout);
common::JsonText to_json_text(const MeetingTranscriptJson& document);

}  // namespace velmora_lib::transcription
