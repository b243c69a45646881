#include "text/tokenizer/bpe.hpp"

#include <limits>
#include <optional>
#include <queue>
#include <string>

#include "common/utf8.hpp"

namespace talvex::tokenizer {
namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// A run of the piece's bytes; merged symbols stay runs, since only neighbours merge.
// The symbols form a list through prev and next; a merged-away symbol has length 0.
struct Symbol {
  std::size_t begin;
  std::size_t length;
  std::size_t prev;
  std::size_t next;
};

// A pair of neighbours as it was when queued: the left symbol and both lengths
// fix the pair's text, so they tell whether it is still there. 32 bits keep the
// queue small, which is what makes long pieces fast.
struct Candidate {
  std::uint32_t rank;
  std::uint32_t left;
  std::uint32_t left_length;
  std::uint32_t right_length;
};

// Lowest rank first, then the leftmost pair (symbol indices follow the text).
struct LaterFirst {
  bool operator()(const Candidate& a, const Candidate& b) const {
    return a.rank != b.rank ? a.rank > b.rank : a.left > b.left;
  }
};

std::vector<Symbol> characters_of(std::string_view piece) {
  std::vector<Symbol> symbols;
  std::size_t at = 0;
  while (at < piece.size()) {
    const auto c = common::utf8::decode_code_point(piece, at);
    const std::size_t length = c ? c->length : 1;
    symbols.push_back({at, length, symbols.empty() ? kNone : symbols.size() - 1, kNone});
    if (symbols.size() > 1) symbols[symbols.size() - 2].next = symbols.size() - 1;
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
  // A queue of pair ranks over the list of symbols: each merge costs a logarithm,
  // not a pass over the piece, so a long run of letters stays fast.
  std::vector<Symbol> symbols = characters_of(piece);
  auto text_of = [&](std::size_t i) { return piece.substr(symbols[i].begin, symbols[i].length); };
  // Ranks are positions in the file's merge list, far below 2^32.
  auto pair_at = [&](std::size_t left) -> std::optional<Candidate> {
    const std::size_t right = symbols[left].next;
    if (right == kNone) return std::nullopt;
    const auto rank = vocabulary.merge_rank(text_of(left), text_of(right));
    if (!rank) return std::nullopt;
    return Candidate{static_cast<std::uint32_t>(*rank), static_cast<std::uint32_t>(left),
                     static_cast<std::uint32_t>(symbols[left].length),
                     static_cast<std::uint32_t>(symbols[right].length)};
  };
  std::vector<Candidate> initial;
  for (std::size_t i = 0; i + 1 < symbols.size(); ++i)
    if (auto pair = pair_at(i)) initial.push_back(*pair);
  std::priority_queue<Candidate, std::vector<Candidate>, LaterFirst> queue(LaterFirst{}, std::move(initial));
  while (!queue.empty()) {
    const Candidate pair = queue.top();
    queue.pop();
    Symbol& left = symbols[pair.left];
    if (left.length != pair.left_length || left.next == kNone) continue;
    Symbol& right = symbols[left.next];
    if (right.length != pair.right_length) continue;
    left.length += right.length;
    left.next = right.next;
    if (right.next != kNone) symbols[right.next].prev = pair.left;
    right.length = 0;
    for (const std::size_t changed : {left.prev, std::size_t{pair.left}})
      if (changed != kNone)
        if (auto next_pair = pair_at(changed)) queue.push(*next_pair);
  }
  for (std::size_t i = 0; i != kNone; i = symbols[i].next) append_id(vocabulary, std::string(text_of(i)), ids);
}

}  // namespace talvex::tokenizer
