/*
 * Tests decode_with_timestamps on a six-entry vocabulary, turning token ids and their frame
 * indices into timed pieces and a joined text. A piece starts at its frame's time and ends where
 * the next kept piece starts. The last piece ends one hop later.
 */
#include <gtest/gtest.h>

#include "speech/asr/tdt/decoder.hpp"

namespace {

using talvex::decoder::TimedToken;
using talvex::decoder_tdt::ParakeetTDTDecoder;

ParakeetTDTDecoder make_decoder() {
  // Each line is a piece and its id; the escaped bytes are the boundary mark, and the entry with
  // id 4 has empty text.
  auto vocab = talvex::vocab::Vocabulary::parse(
      "<unk> 0\n\xE2\x96\x81Hi 1\nthere 2\n<pad> 3\n 4\n\xE2\x96\x81\xE2\x96\x81x 5\n");
  EXPECT_TRUE(vocab.ok());
  return ParakeetTDTDecoder(std::move(*vocab));
}

TEST(TdtDecoder, PiecesAndTimes) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> ids;
    std::vector<std::size_t> frames;
    std::vector<TimedToken> pieces;
    std::string text;
  };
  const Case cases[] = {
      {"frame 25 starts at 2.0 s, last ends 0.01 s later",
       {1, 2},
       {0, 25},
       {{" Hi", 0.0F, 2.0F}, {"there", 2.0F, 2.0F + 0.01F}},
       "Hithere"},
      {"unk kept, control dropped, unk ends where control starts",
       {0, 3, 1},
       {2, 4, 6},
       {{"<unk>", 0.16F, 0.32F}, {" Hi", 0.48F, 0.48F + 0.01F}},
       "<unk> Hi"},
      {"id beyond the vocabulary still ends the piece before",
       {1, 9000, 2},
       {1, 3, 5},
       {{" Hi", 0.08F, 0.24F}, {"there", 0.40F, 0.40F + 0.01F}},
       "Hithere"},
      {"every boundary mark becomes a blank", {5}, {0}, {{"  x", 0.0F, 0.01F}}, "x"},
      {"empty text gives an empty piece", {4}, {0}, {{"", 0.0F, 0.01F}}, ""},
  };
  const auto decoder = make_decoder();
  for (const auto& c : cases) {
    // Durations are all zero. Each frame index spans 8 hops of 160 samples, so 0.08 s; frame 25
    // starts at 2.0 s, and a last piece ends 160 / 16000 = 0.01 s after its start. The joined text
    // drops leading blanks, so " Hi" then "there" gives "Hithere".
    auto result = decoder.decode_with_timestamps(c.ids, c.frames, std::vector<std::size_t>(c.ids.size()), 160, 16000);
    EXPECT_EQ(result.tokens, c.pieces) << c.name;
    EXPECT_EQ(result.text, c.text) << c.name;
  }
}

}  // namespace
