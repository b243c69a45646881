// The BPE encoder of one piece against the plain merge loop (merge the leftmost
// of the lowest-ranked pairs until no pair is listed), under small vocabularies
// whose merge orders are tricky, one of them out of order, on short pieces and
// on pieces long enough for the per-rank buckets.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/utf8.hpp"
#include "text/tokenizer/bpe.hpp"
#include "text/tokenizer/tokenizer.hpp"

namespace talvex::tokenizer {
namespace {

using Ids = std::vector<std::uint32_t>;

// The rank of each neighbour pair is kept beside the symbols, so that a long
// piece stays quick; each step still scans them all for the leftmost lowest.
Ids merge_loop(const Vocabulary& vocabulary, std::string_view piece) {
  std::vector<std::string> symbols;
  for (std::size_t at = 0; at < piece.size();) {
    const auto c = common::utf8::decode_code_point(piece, at);
    const std::size_t length = c ? c->length : 1;
    symbols.emplace_back(piece.substr(at, length));
    at += length;
  }
  auto rank_at = [&](std::size_t i) {
    return i + 1 < symbols.size() ? vocabulary.merge_rank(symbols[i], symbols[i + 1]) : std::nullopt;
  };
  std::vector<std::optional<std::size_t>> ranks;
  for (std::size_t i = 0; i < symbols.size(); ++i) ranks.push_back(rank_at(i));
  for (;;) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < ranks.size(); ++i)
      if (ranks[i] && (!best || *ranks[i] < *ranks[*best])) best = i;
    if (!best) break;
    symbols[*best] += symbols[*best + 1];
    symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(*best) + 1);
    ranks.erase(ranks.begin() + static_cast<std::ptrdiff_t>(*best) + 1);
    ranks[*best] = rank_at(*best);
    if (*best > 0) ranks[*best - 1] = rank_at(*best - 1);
  }
  Ids ids;
  for (const std::string& symbol : symbols) {
    if (const auto id = vocabulary.token_to_id(symbol))
      ids.push_back(*id);
    else if (vocabulary.unk_token())
      ids.push_back(*vocabulary.token_to_id(*vocabulary.unk_token()));
  }
  return ids;
}

struct BpeVocabularyCase {
  const char* name;
  const char* model;
  std::vector<std::string> alphabet;  // what the pieces are made of
};

// Pieces around the sizes where the queue changes its way (4096 symbols).
std::vector<std::string> pieces_of(const std::vector<std::string>& alphabet) {
  std::vector<std::string> pieces;
  std::mt19937 random(7);
  for (const std::size_t length : {1, 2, 3, 5, 8, 13, 40, 200, 4095, 4097}) {
    for (int round = 0; round < 3; ++round) {
      std::string piece;
      for (std::size_t i = 0; i < length; ++i) piece += alphabet[random() % alphabet.size()];
      pieces.push_back(piece);
    }
    for (const std::string& letter : alphabet) {
      std::string repeat;
      for (std::size_t i = 0; i < length; ++i) repeat += letter;
      pieces.push_back(repeat);
    }
  }
  return pieces;
}

class BpePiece : public testing::TestWithParam<BpeVocabularyCase> {};

TEST_P(BpePiece, GivesTheIdsOfThePlainMergeLoop) {
  const BpeVocabularyCase& c = GetParam();
  auto tokenizer = Tokenizer::from_json_text(std::string(R"({"model": )") + c.model + "}");
  ASSERT_TRUE(tokenizer) << tokenizer.error();
  const Vocabulary& vocabulary = tokenizer->vocabulary();
  for (const std::string& piece : pieces_of(c.alphabet)) {
    Ids ids;
    bpe_encode_piece(vocabulary, false, piece, ids);
    ASSERT_EQ(ids, merge_loop(vocabulary, piece)) << "piece of " << piece.size() << " bytes: " << piece.substr(0, 40);
  }
}

INSTANTIATE_TEST_SUITE_P(Vocabularies, BpePiece,
                         testing::Values(
                             // Each merge's parts exist before it; equal pairs overlap in runs; "bb"
                             // and "ca" merge but have no id, "c a" waits behind longer merges.
                             BpeVocabularyCase{"in_order",
                                               R"({"type": "BPE", "unk_token": "<unk>",
                           "vocab": {"<unk>": 0, "a": 1, "b": 2, "c": 3, "aa": 4, "ab": 5, "aaaa": 6, "aab": 7,
                                     "bba": 8, "abab": 9, "aaaaaaaa": 10, "cab": 11},
                           "merges": [["a", "a"], ["a", "b"], ["b", "b"], ["aa", "aa"], ["aa", "b"], ["bb", "a"],
                                      ["ab", "ab"], ["aaaa", "aaaa"], ["c", "a"], ["ca", "b"]]})",
                                               {"a", "b", "c"}},
                             // Merges make pairs of lower rank than their own: "a a" (rank 3) makes
                             // "aa a" (rank 0) and "aa b" (rank 1), "b b" makes "a bb" (rank 2).
                             BpeVocabularyCase{"out_of_order",
                                               R"({"type": "BPE",
                           "vocab": {"a": 0, "b": 1, "aa": 2, "aaa": 3, "aab": 4, "abb": 5, "bb": 6, "aaaab": 7,
                                     "abbaa": 8},
                           "merges": [["aa", "a"], ["aa", "b"], ["a", "bb"], ["a", "a"], ["b", "b"],
                                      ["aaa", "ab"], ["a", "aab"], ["abb", "aa"], ["aaa", "a"], ["b", "aaa"]]})",
                                               {"a", "b"}},
                             // Several scripts and lengths of UTF-8; "z" has no id but merges into
                             // "zz", which has one; "q", a lone lead byte and 0xFF have no id at all
                             // and, without an unknown token, are left out.
                             BpeVocabularyCase{"scripts_and_bytes",
                                               R"({"type": "BPE",
                           "vocab": {"a": 0, "é": 1, "你": 2, "好": 3, "🙂": 4, "aé": 5, "你好": 6, "🙂🙂": 7,
                                     "zz": 8, "aéa": 9, "zzz": 10},
                           "merges": [["你", "好"], ["a", "é"], ["🙂", "🙂"], ["z", "z"], ["aé", "a"], ["zz", "z"],
                                      ["你好", "你好"]]})",
                                               {"a", "é", "你", "好", "🙂", "z", "q", "\xC3", "\xFF"}}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace talvex::tokenizer
