#include "speech/talvex/tokenizer_bpe.hpp"

#include <limits>
#include <string>

#include "speech/talvex/tokenizer_utf8.hpp"

namespace talvex::tokenizer {
namespace {

std::vector<std::string> characters_of(std::string_view piece) {
  std::vector<std::string> symbols;
  std::size_t at = 0;
  while (at < piece.size()) {
    const auto c = decode_code_point(piece, at);
    const std::size_t length = c ? c->length : 1;
    symbols.emplace_back(piece.substr(at, length));
    at += length;
  }
  return symbols;
}

void append_id(const Vocabulary& vocabulary, const std::string& symbol, std::vector<std::uint32_t>& ids) {
  if (const auto id = vocabulary.token_to_id(symbol)) {
    ids.push_back(*id);
  } else if (const auto& unk = vocabulary.unk_token()) {
    if (const auto unk_id = vocabulary.token_to_id(*unk)) ids.push_back(*unk_id);
  }
}

}  // namespace

void bpe_encode_piece(const Vocabulary& vocabulary, bool ignore_merges, std::string_view piece,
                      std::vector<std::uint32_t>& ids) {
  if (piece.empty()) return;
  if (ignore_merges) {
    if (const auto whole = vocabulary.token_to_id(std::string(piece))) {
      ids.push_back(*whole);
      return;
    }
  }
  std::vector<std::string> symbols = characters_of(piece);
  // Ranks of each adjacent pair, kept up to date around each merge.
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  auto rank_at = [&](std::size_t i) { return vocabulary.merge_rank(symbols[i], symbols[i + 1]).value_or(kNone); };
  std::vector<std::size_t> ranks;
  for (std::size_t i = 0; i + 1 < symbols.size(); ++i) ranks.push_back(rank_at(i));
  while (!ranks.empty()) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < ranks.size(); ++i)
      if (ranks[i] < ranks[best]) best = i;
    if (ranks[best] == kNone) break;
    symbols[best] += symbols[best + 1];
    symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(best) + 1);
    ranks.erase(ranks.begin() + static_cast<std::ptrdiff_t>(best));
    if (best + 1 < symbols.size()) ranks[best] = rank_at(best);
    if (best > 0) ranks[best - 1] = rank_at(best - 1);
  }
  for (const std::string& symbol : symbols) append_id(vocabulary, symbol, ids);
}

}  // namespace talvex::tokenizer
