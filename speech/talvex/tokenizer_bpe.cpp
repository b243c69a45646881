#include "speech/talvex/tokenizer_bpe.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <queue>
#include <string>
#include <unordered_map>

#include "speech/talvex/tokenizer_utf8.hpp"

namespace talvex::tokenizer {
namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// A run of the piece's bytes (up to the next symbol's begin); merged symbols
// stay runs, since only neighbours merge. The symbols form a list through prev
// and next. text is the merge list's number of the symbol's text, kNone for a
// character no merge names and for a merged-away symbol.
struct Symbol {
  std::uint32_t begin;
  std::uint32_t prev;
  std::uint32_t next;
  std::uint32_t text;
};

// A pair of neighbours as it was when queued: its rank fixes both texts, so
// they tell whether it is still there.
struct Candidate {
  std::uint32_t rank;
  std::uint32_t left;
};

// Lowest rank first, then the leftmost pair (symbol indices follow the text).
struct LaterFirst {
  bool operator()(const Candidate& a, const Candidate& b) const {
    return a.rank != b.rank ? a.rank > b.rank : a.left > b.left;
  }
};

// Hands out the queued pairs in the order of one heap of them all. A heap of a
// million pairs misses the cache on every pop, so pairs of ranks above the one
// being swept wait in a bucket per rank, which is sorted once when its turn
// comes and then read in order. A merge only makes pairs of higher ranks unless
// the merge list is out of order; such a late pair goes to a small heap that is
// weighed against the sweep at every step.
class MergeQueue {
 public:
  // Below a few thousand pairs the heap stays in the cache and buckets only cost.
  explicit MergeQueue(std::size_t pairs) : swept_rank_(pairs < kBucketsFrom ? kEveryRank : -1) {}

  void push(Candidate pair) {
    if (pair.rank <= swept_rank_) {
      late_.push(pair);
      return;
    }
    auto& bucket = buckets_[pair.rank];
    if (bucket.empty()) ranks_.push(pair.rank);
    bucket.push_back(pair.left);
  }

  std::optional<Candidate> pop() {
    if (next_ == sweep_.size() && !ranks_.empty()) start_next_sweep();
    const bool sweeping = next_ < sweep_.size();
    const Candidate swept{static_cast<std::uint32_t>(swept_rank_), sweeping ? sweep_[next_] : 0};
    if (!late_.empty() && (!sweeping || LaterFirst{}(swept, late_.top()))) {
      const Candidate late = late_.top();
      late_.pop();
      return late;
    }
    if (!sweeping) return std::nullopt;
    ++next_;
    return swept;
  }

 private:
  void start_next_sweep() {
    swept_rank_ = ranks_.top();
    ranks_.pop();
    const auto bucket = buckets_.find(static_cast<std::uint32_t>(swept_rank_));
    sweep_ = std::move(bucket->second);
    buckets_.erase(bucket);
    std::sort(sweep_.begin(), sweep_.end());
    next_ = 0;
  }

  static constexpr std::size_t kBucketsFrom = 4096;
  static constexpr std::int64_t kEveryRank = std::numeric_limits<std::int64_t>::max();

  std::int64_t swept_rank_;  // -1 before the first sweep; kEveryRank: the heap alone
  std::vector<std::uint32_t> sweep_;
  std::size_t next_ = 0;
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> buckets_;
  std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, std::greater<>> ranks_;
  std::priority_queue<Candidate, std::vector<Candidate>, LaterFirst> late_;
};

std::vector<Symbol> characters_of(const MergeTable& merges, std::string_view piece) {
  std::vector<Symbol> symbols;
  std::size_t at = 0;
  while (at < piece.size()) {
    const auto c = decode_code_point(piece, at);
    const std::size_t length = c ? c->length : 1;
    const auto previous = static_cast<std::uint32_t>(symbols.size() - 1);
    symbols.push_back({static_cast<std::uint32_t>(at), symbols.empty() ? kNone : previous, kNone,
                       merges.text_id(piece.substr(at, length)).value_or(kNone)});
    if (symbols.size() > 1) symbols[previous].next = previous + 1;
    at += length;
  }
  return symbols;
}

void append_id(const Vocabulary& vocabulary, std::optional<std::uint32_t> id, std::vector<std::uint32_t>& ids) {
  if (id) {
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
  // A queue of pair ranks over the list of symbols: each merge costs a logarithm
  // at most, not a pass over the piece, so a long run of letters stays fast.
  const MergeTable& merges = vocabulary.merges();
  std::vector<Symbol> symbols = characters_of(merges, piece);
  MergeQueue queue(symbols.size());
  auto queue_pair = [&](std::uint32_t left) {
    const std::uint32_t right = symbols[left].next;
    if (right == kNone || symbols[left].text == kNone || symbols[right].text == kNone) return;
    if (const auto rank = merges.rank(symbols[left].text, symbols[right].text)) queue.push({*rank, left});
  };
  for (std::uint32_t i = 0; i + 1 < symbols.size(); ++i) queue_pair(i);
  while (const auto pair = queue.pop()) {
    const MergeTable::Merge& merge = merges.merge(pair->rank);
    Symbol& left = symbols[pair->left];
    if (left.text != merge.left || left.next == kNone) continue;
    Symbol& right = symbols[left.next];
    if (right.text != merge.right) continue;
    left.text = merge.merged;
    left.next = right.next;
    if (right.next != kNone) symbols[right.next].prev = pair->left;
    right.text = kNone;
    if (left.prev != kNone) queue_pair(left.prev);
    queue_pair(pair->left);
  }
  for (std::uint32_t i = 0; i != kNone; i = symbols[i].next) {
    const Symbol& symbol = symbols[i];
    if (symbol.text != kNone) {
      append_id(vocabulary, vocabulary.text_token_id(symbol.text), ids);
    } else {
      const std::size_t end = symbol.next == kNone ? piece.size() : symbols[symbol.next].begin;
      append_id(vocabulary, vocabulary.token_to_id(std::string(piece.substr(symbol.begin, end - symbol.begin))), ids);
    }
  }
}

}  // namespace talvex::tokenizer
