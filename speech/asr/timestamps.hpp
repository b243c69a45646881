#pragma once
// Grouping of a recogniser's timed tokens into words or sentences. Each group
// spans from the start of its first piece to the end of its last. Grouping has
// no failure cases and never changes its input.

#include <string>
#include <vector>

#include "speech/asr/transcription_result.hpp"

namespace talvex::timestamps {

enum class TimestampMode { Tokens, Words, Sentences };

// Tokens: a copy. Words: group_by_words. Sentences: words closed into a
// sentence by any word that contains '.', '?' or '!' (and at the end).
std::vector<decoder::TimedToken> process_timestamps(const std::vector<decoder::TimedToken>& pieces, TimestampMode mode);

// A piece that starts with U+2581 or a blank starts a new word (unless what
// follows is an apostrophe); a piece made only of ASCII punctuation is a word of
// its own; other pieces continue the current word. White-space pieces are
// skipped. A word equal (case-insensitively) to the word just emitted is dropped.
std::vector<decoder::TimedToken> group_by_words(const std::vector<decoder::TimedToken>& pieces);

// Word texts joined with one blank, except that a word which is exactly one of
// "!", ")", ",", ".", ":", ";", "?" follows the text before it directly.
std::string format_sentence(const std::vector<decoder::TimedToken>& words);

}  // namespace talvex::timestamps
