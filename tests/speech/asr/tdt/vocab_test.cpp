/*
 * Checks that Vocabulary::parse turns lines of token text and id into a table indexed by id. It
 * also checks that parse and from_file report bad input as Config errors with exact messages. Each
 * case parses a string and compares the whole table, read back through size() and token(i).
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "speech/asr/tdt/vocab.hpp"

namespace {

using talvex::vocab::Vocabulary;

// Reads the table back in id order, so a gap in the ids shows as an empty string at that index.
std::vector<std::string> entries(const Vocabulary& v) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < v.size(); ++i) out.push_back(v.token(i));
  return out;
}

TEST(Vocabulary, Parses) {
  struct Case {
    const char* name;
    std::string contents;
    std::vector<std::string> tokens;
  };
  // The expected lists imply the rules. A line counts only when one blank splits it into exactly
  // two parts, so "a  0" and "a 0 " are dropped. An id may start with '+'. The table grows to the
  // largest id plus one, with empty text in the gaps. When an id repeats, the later token wins.
  const Case cases[] = {
      {"plain lines",
       "<unk> 0\n\xE2\x96\x81"
       "a 1\nb 2\n",
       {"<unk>",
        "\xE2\x96\x81"
        "a",
        "b"}},
      {"CRLF line ends", "a 0\r\nb 1\r\n", {"a", "b"}},
      {"gaps hold empty text", "a 0\nc 3", {"a", "", "", "c"}},
      {"later line replaces", "a 0\nb 0\n", {"b"}},
      {"leading plus accepted", "a +1\n", {"", "a"}},
      {"trailing blank ignored", "a 0 \nb 1\n", {"", "b"}},
      {"empty and one-part lines ignored", "\nonly\na 0\n", {"a"}},
      {"double blank ignored", "a  0\n", {}},
      {"limit itself accepted", "a 1000000\n", {}},
  };
  for (const auto& c : cases) {
    auto v = Vocabulary::parse(c.contents);
    ASSERT_TRUE(v.ok()) << c.name << ": " << v.error().display();
    // This case checks size and last entry instead of a literal list: id 1000000 makes 1000001
    // entries, all empty but the last.
    if (std::string(c.name) == "limit itself accepted") {
      EXPECT_EQ(v->size(), 1000001U);
      EXPECT_EQ(v->token(1000000), "a");
    } else {
      EXPECT_EQ(entries(*v), c.tokens) << c.name;
    }
  }
}

TEST(Vocabulary, Refuses) {
  struct Case {
    const char* name;
    std::string contents;
    std::string error;
  };
  // The UTF-8 error gives a line number counted from 1. An id too long for an integer still
  // reports its digits against the limit.
  const Case cases[] = {
      {"id not a number", "a 0\nb x1\nc 2\n", "Config error: Invalid token ID in vocab: invalid digit found in string"},
      {"negative id", "a -1\n", "Config error: Invalid token ID in vocab: invalid digit found in string"},
      {"empty id", "a +\n", "Config error: Invalid token ID in vocab: cannot parse integer from empty string"},
      {"id above the limit", "a 1000001\n",
       "Config error: Invalid token ID in vocab: 1000001 is above the limit of 1000000"},
      {"huge id", "a 99999999999999999999999\n",
       "Config error: Invalid token ID in vocab: 99999999999999999999999 is above the limit of 1000000"},
      {"not UTF-8", "a 0\n\xC3\x28 1\n", "Config error: Failed to read vocab file: line 2 is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    auto v = Vocabulary::parse(c.contents);
    ASSERT_FALSE(v.ok()) << c.name;
    EXPECT_EQ(v.error().display(), c.error) << c.name;
  }
}

TEST(Vocabulary, MissingFileIsConfigError) {
  auto v = Vocabulary::from_file("/nonexistent/vocab.txt");
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().display(), "Config error: Failed to open vocab file: No such file or directory");
}

}  // namespace
