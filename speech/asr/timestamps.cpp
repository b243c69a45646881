/*
 * Groups timed pieces into words and sentences. group_by_words walks the pieces and uses
 * continues_word to decide whether each piece starts a new word. It feeds a WordBuilder that
 * collects text without leading boundary marks and emits each word with its start and end,
 * dropping a word whose lower case matches the word emitted just before it. group_by_sentences
 * closes runs of those words at sentence-ending punctuation and joins each run with
 * format_sentence. Lower-casing uses one UTF-8 locale that is created once and shared by every
 * call.
 */
#include "speech/asr/timestamps.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "common/utf8.hpp"

namespace talvex::timestamps {
namespace {

using decoder::TimedToken;

constexpr std::string_view kWordBoundary = "\xE2\x96\x81";  // U+2581

// The code points counted as white space; a piece made only of these is skipped when grouping.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Empty text counts as blank, and any invalid UTF-8 makes the text not blank.
bool is_blank_text(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    auto point = common::utf8::decode_code_point(text, at);
    if (!point || !is_unicode_space(point->value)) return false;
    at += point->length;
  }
  return true;
}

bool is_ascii_punctuation(unsigned char c) {
  // The printable ASCII symbols; the gaps between the ranges are the digits and the letters.
  return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
}

// First removes all leading U+2581 marks, then any leading blanks; a mark that comes after a blank
// is kept.
std::string_view strip_leading_boundaries(std::string_view text) {
  while (text.starts_with(kWordBoundary)) text.remove_prefix(kWordBoundary.size());
  while (text.starts_with(' ')) text.remove_prefix(1);
  return text;
}

bool continues_word(std::string_view text, std::size_t position) {
  // The first piece never continues a word; emitting from the still-empty builder does nothing.
  if (position == 0) return false;
  // A piece starting with a boundary continues the word only when an apostrophe follows the
  // boundary; for example "▁'s" joins the word before it.
  if (text.starts_with(kWordBoundary) || text.starts_with(' ')) return strip_leading_boundaries(text).starts_with('\'');
  // Non-ASCII bytes are never punctuation, so a byte-wise test is a character test.
  const bool has_non_punctuation = std::any_of(
      text.begin(), text.end(), [](char c) { return !is_ascii_punctuation(static_cast<unsigned char>(c)); });
  // Example: "," is all punctuation and does not start with an apostrophe, so it becomes a word of
  // its own, while "ing" continues the current word.
  return has_non_punctuation || text.starts_with('\'');
}

// Full Unicode lower case: the locale's simple mapping, plus the one
// code point whose full mapping is longer (U+0130 -> "i" U+0307).
std::string to_lower(std::string_view text) {
  // If the locale cannot be created, code points outside ASCII are left unchanged.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  std::string lower;
  lower.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    auto point = common::utf8::decode_code_point(text, at);
    if (!point) {  // not UTF-8: keep the byte as it is
      // The byte that is not UTF-8 is copied, and decoding restarts at the next byte.
      lower += text[at++];
      continue;
    }
    at += point->length;
    if (point->value == 0x130) {
      lower += "i\xCC\x87";
    } else if (point->value < 0x80) {
      const char c = static_cast<char>(point->value);
      // ASCII letters are lowered directly, without the locale.
      lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    } else {
      const auto mapped =
          utf8 != nullptr ? towlower_l(static_cast<wint_t>(point->value), utf8) : static_cast<wint_t>(point->value);
      common::utf8::append_code_point(lower, static_cast<char32_t>(mapped));
    }
  }
  return lower;
}

class WordBuilder {
 public:
  void emit(float end) {
    // Emitting with no collected text does nothing, so consecutive boundaries never produce empty
    // words.
    if (text_.empty()) return;
    std::string lower = to_lower(text_);
    // Only the word emitted just before is compared: "the The" yields one word with the first
    // spelling and its times, while "the a the" keeps all three.
    if (lower != last_lower_) {
      words_.push_back({text_, start_, end});
      last_lower_ = std::move(lower);
    }
    text_.clear();
  }
  void append(const TimedToken& piece) {
    // A word's start is the start of its first piece.
    if (text_.empty()) start_ = piece.start;
    text_ += strip_leading_boundaries(piece.text);
  }
  // The word list is moved out, so the builder should not be asked for its words again.
  std::vector<TimedToken> take() { return std::move(words_); }

 private:
  std::string text_;
  float start_ = 0.0F;
  std::string last_lower_;
  std::vector<TimedToken> words_;
};

// Any occurrence counts, so a word such as "3.5" also closes a sentence.
bool ends_sentence(std::string_view text) { return text.find_first_of(".?!") != std::string_view::npos; }

bool is_closing_mark(std::string_view text) {
  static constexpr std::array<std::string_view, 7> kMarks = {"!", ")", ",", ".", ":", ";", "?"};
  return std::find(kMarks.begin(), kMarks.end(), text) != kMarks.end();
}

std::vector<TimedToken> group_by_sentences(const std::vector<TimedToken>& words) {
  std::vector<TimedToken> sentences;
  std::vector<TimedToken> current;
  auto close = [&] {
    if (current.empty()) return;
    std::string text = format_sentence(current);
    // A sentence spans from its first word's start to its last word's end; a run whose text is
    // empty is dropped.
    if (!text.empty()) sentences.push_back({std::move(text), current.front().start, current.back().end});
    current.clear();
  };
  for (const auto& word : words) {
    current.push_back(word);
    if (ends_sentence(word.text)) close();
  }
  // Words after the last sentence mark form a final sentence.
  close();
  return sentences;
}

}  // namespace

std::vector<TimedToken> group_by_words(const std::vector<TimedToken>& pieces) {
  WordBuilder builder;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const TimedToken& piece = pieces[i];
    if (is_blank_text(piece.text)) continue;
    // The current word ends at the previous piece's end, which may be a skipped white-space piece.
    // Example: "▁he" (0.0 to 0.2), "llo" (0.2 to 0.4), "▁world" gives "hello" ending at 0.4.
    if (!continues_word(piece.text, i)) builder.emit(pieces[i - (i > 0 ? 1 : 0)].end);
    builder.append(piece);
  }
  // The last word ends where the last piece ends, even when that piece is white space.
  if (!pieces.empty()) builder.emit(pieces.back().end);
  return builder.take();
}

std::string format_sentence(const std::vector<TimedToken>& words) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Example: "Hello", ",", "world", "." gives "Hello, world.".
    if (i > 0 && !is_closing_mark(words[i].text)) text += ' ';
    text += words[i].text;
  }
  return text;
}

std::vector<TimedToken> process_timestamps(const std::vector<TimedToken>& pieces, TimestampMode mode) {
  switch (mode) {
    case TimestampMode::Tokens:
      return pieces;
    case TimestampMode::Words:
      return group_by_words(pieces);
    case TimestampMode::Sentences:
      return group_by_sentences(group_by_words(pieces));
  }
  // Reached only for a value outside the enumeration, which gets a copy.
  return pieces;
}

}  // namespace talvex::timestamps
