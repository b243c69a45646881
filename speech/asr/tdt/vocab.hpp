#pragma once
// The TDT model's vocabulary file ("vocab.txt"): one "text id" entry per line.
//
// A line split at every single blank that gives exactly two parts is an entry
// (the id an unsigned decimal, optionally with a leading '+'); other lines are
// ignored. The list grows to the highest id + 1, unnamed ids hold "", and a
// later line with the same id replaces the earlier text. Ids above
// kMaxTokenId are refused, so a damaged file cannot force a huge list.

#include <cstddef>
#include <string>
#include <vector>

#include "speech/asr/error.hpp"
#include "text/tokenizer/vocabulary.hpp"

namespace talvex::vocab {

class Vocabulary {
 public:
  static constexpr std::size_t kMaxTokenId = tokenizer::kMaxTokenId;

  // Config errors: "Failed to open vocab file: ", "Failed to read vocab file: "
  // (a line that is not UTF-8), "Invalid token ID in vocab: ", and an id above
  // the limit. Reading stops at the first error.
  static error::Result<Vocabulary> from_file(const std::string& path);
  static error::Result<Vocabulary> parse(const std::string& contents);

  std::size_t size() const { return tokens_.size(); }
  // The text of `id`; only valid for id < size().
  const std::string& token(std::size_t id) const { return tokens_[id]; }

 private:
  std::vector<std::string> tokens_;
};

}  // namespace talvex::vocab
