#pragma once
// Byte-pair encoding of one pre-tokenized piece against a BPE vocabulary: the
// piece starts as its characters; the adjacent pair of lowest merge rank (the
// leftmost one on ties) merges until no listed pair is left; each symbol then
// becomes its id. With ignore_merges a piece that is itself in the vocabulary
// is one token. A symbol outside the vocabulary becomes the unknown token, or
// is left out when the model names none. A piece holds at most kMaxPieceBytes
// bytes (the merge queue counts in 32 bits).

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "text/tokenizer/vocabulary.hpp"

namespace talvex::tokenizer {

inline constexpr std::size_t kMaxPieceBytes = UINT32_MAX;

void bpe_encode_piece(const Vocabulary& vocabulary, bool ignore_merges, std::string_view piece,
                      std::vector<std::uint32_t>& ids);

}  // namespace talvex::tokenizer
