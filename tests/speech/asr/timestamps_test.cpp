/*
 * Tests the step that turns decoded pieces with start and end times into words or sentences.
 * group_by_words merges pieces into words, and format_sentence joins words into text.
 * process_timestamps picks its output by TimestampMode. The pieces helper gives every case
 * predictable times, so merged spans can be compared exactly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "speech/asr/timestamps.hpp"

namespace {

using talvex::decoder::TimedToken;
using talvex::timestamps::format_sentence;
using talvex::timestamps::group_by_words;
using talvex::timestamps::process_timestamps;
using talvex::timestamps::TimestampMode;

// Pieces one after another, piece i spanning [i, i + 0.5).
std::vector<TimedToken> pieces(const std::vector<std::string>& texts) {
  std::vector<TimedToken> list;
  for (std::size_t i = 0; i < texts.size(); ++i)
    list.push_back({texts[i], static_cast<float>(i), static_cast<float>(i) + 0.5F});
  return list;
}

// Keeps only the text, so the grouping cases compare words without their times.
std::vector<std::string> texts(const std::vector<TimedToken>& list) {
  std::vector<std::string> out;
  for (const auto& t : list) out.push_back(t.text);
  return out;
}

TEST(Timestamps, WordGrouping) {
  struct Case {
    const char* name;
    std::vector<std::string> input;
    std::vector<std::string> words;
  };
  // The cases imply these rules. A piece starting with a blank or the boundary mark starts a new
  // word, as does the first piece. Punctuation stands alone. An apostrophe piece joins the word
  // before it, even after a blank. White-space and empty pieces add no text. A word equal,
  // ignoring case, to the one just before it is dropped, and this holds for non-ASCII letters too.
  const Case cases[] = {
      {"punctuation is its own word", {" Hello", ",", " world"}, {"Hello", ",", "world"}},
      {"apostrophe continues", {" don", "'t"}, {"don't"}},
      {"blank then apostrophe continues", {" it", " 's"}, {"it's"}},
      {"boundary mark starts a word",
       {"\xE2\x96\x81"
        "cat",
        "s",
        "\xE2\x96\x81"
        "run"},
       {"cats", "run"}},
      {"repeat after itself dropped", {" The", " the"}, {"The"}},
      {"repeat later kept", {" The", " cat", " the"}, {"The", "cat", "the"}},
      {"non-ASCII repeat dropped", {" \xC3\x89T\xC3\x89", " \xC3\xA9t\xC3\xA9"}, {"\xC3\x89T\xC3\x89"}},
      {"first piece starts a word", {"ab", "cd"}, {"abcd"}},
      {"white space skipped", {" a", " ", "\xE2\x80\x83", "b"}, {"ab"}},
      {"only punctuation at start", {"!", "?"}, {"!", "?"}},
      {"empty piece skipped", {" x", "", " y"}, {"x", "y"}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(group_by_words(pieces(c.input))), c.words) << c.name;
}

TEST(Timestamps, WordTimesSpanTheirPieces) {
  // ' a', 'b', then two white-space pieces: the word ends with the last of them.
  auto words = group_by_words(pieces({" a", "b", " ", " ", " c"}));
  ASSERT_EQ(words.size(), 2U);
  // The word runs from piece 0's start to the end of piece 3, the last white-space piece (3 + 0.5
  // = 3.5). ' c' is piece 4, so it starts at 4.
  EXPECT_EQ(words[0], (TimedToken{"ab", 0.0F, 3.5F}));
  EXPECT_EQ(words[1], (TimedToken{"c", 4.0F, 4.5F}));
}

TEST(Timestamps, Sentences) {
  struct Case {
    const char* name;
    std::vector<std::string> input;
    std::vector<TimedToken> sentences;
  };
  // As these cases expect, a word containing a period ends the sentence, even '3.5' or 'e.g.'.
  // Commas and closing marks attach without a blank, and nothing is put after '('. Each sentence
  // spans from its first piece's start to its last piece's end.
  const Case cases[] = {
      {"comma joins without blank", {" Hello", ",", " world"}, {{"Hello, world", 0.0F, 2.5F}}},
      {"closing marks end sentences",
       {" Hi", ".", " How", " are", " you", "?"},
       {{"Hi.", 0.0F, 1.5F}, {"How are you?", 2.0F, 5.5F}}},
      {"decimal ends a sentence", {" It", " is", " 3.5", " now"}, {{"It is 3.5", 0.0F, 2.5F}, {"now", 3.0F, 3.5F}}},
      {"abbreviation ends a sentence", {" e.g.", " this"}, {{"e.g.", 0.0F, 0.5F}, {"this", 1.0F, 1.5F}}},
      {"last sentence without mark", {" no", " end"}, {{"no end", 0.0F, 1.5F}}},
      {"bracket follows directly", {" (", "a", ")", "!"}, {{"(a)!", 0.0F, 3.5F}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(process_timestamps(pieces(c.input), TimestampMode::Sentences), c.sentences) << c.name;
}

TEST(Timestamps, ModesOnEmptyAndTokens) {
  for (auto mode : {TimestampMode::Tokens, TimestampMode::Words, TimestampMode::Sentences})
    EXPECT_TRUE(process_timestamps({}, mode).empty());
  const auto input = pieces({" a", "b", ","});
  // Tokens mode hands back the pieces unchanged, punctuation and leading blanks included.
  EXPECT_EQ(process_timestamps(input, TimestampMode::Tokens), input);
}

TEST(Timestamps, FormatSentence) {
  EXPECT_EQ(format_sentence(pieces({"Well", ",", "yes", ";", "no", ":", "maybe", "!"})), "Well, yes; no: maybe!");
  // '...' does not attach to the word before it, so it keeps a blank on both sides.
  EXPECT_EQ(format_sentence(pieces({"a", "...", "b"})), "a ... b");
  EXPECT_EQ(format_sentence({}), "");
}

}  // namespace
