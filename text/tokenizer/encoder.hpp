#pragma once
// talvex::tokenizer::Encoder: a BPE tokenizer.json read for encoding text into
// token ids, and for spelling each id back as the raw bytes it stands for.
//
// Encoding: the added tokens are cut out of the raw text first (leftmost, and the
// longest where several start at one place), so a text that spells "<|im_end|>"
// gives that token's id; every stretch between them goes through the normalizer,
// the pre-tokenizer and byte-pair encoding on its own. lstrip, rstrip and
// single_word of added tokens are not applied, and "normalized" added tokens are
// matched in the raw text like the others.
//
// Supported: model BPE (merges as "a b" or ["a", "b"], ignore_merges, no subword
// prefix or word suffix); the normalizers and pre-tokenizers of
// normalizer.hpp and pre_tokenizer.hpp. Anything else fails
// the load with a message naming it.
//
// Shares the vocabulary, added-token, pattern and byte-level code with the
// decoding Tokenizer. An Encoder is immutable after loading; it may be used from
// several threads at once.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "text/tokenizer/added_tokens.hpp"
#include "text/tokenizer/normalizer.hpp"
#include "text/tokenizer/pre_tokenizer.hpp"
#include "text/tokenizer/vocabulary.hpp"

namespace talvex::tokenizer {

class Encoder {
 public:
  static common::Result<Encoder> from_file(const std::filesystem::path& path);
  static common::Result<Encoder> from_json_text(std::string_view text);

  common::Result<std::vector<std::uint32_t>> encode(std::string_view text) const;
  // Text alone, with no added-token matching (for text the user typed that must
  // never turn into control tokens).
  common::Result<std::vector<std::uint32_t>> encode_plain(std::string_view text) const;

  // The bytes the id stands for: byte-level characters become their bytes, other
  // characters stay as they are; an added token is its text. Empty for an unknown
  // id. A single token's bytes need not be whole UTF-8.
  std::string token_bytes(std::uint32_t id) const;
  // The id of an added token or vocabulary entry spelled exactly so.
  std::optional<std::uint32_t> token_id(const std::string& token) const;
  bool is_special(std::uint32_t id) const;
  // One more than the highest id of the vocabulary and the added tokens; a file
  // with an id above 1,000,000 fails the load.
  std::uint32_t id_count() const { return id_count_; }

 private:
  Encoder() = default;
  common::Status encode_segment(std::string_view text, std::vector<std::uint32_t>& ids) const;

  Vocabulary vocabulary_;
  AddedTokens added_tokens_;
  std::shared_ptr<const Normalizer> normalizer_;
  std::shared_ptr<const PreTokenizer> pre_tokenizer_;
  bool ignore_merges_ = false;
  std::uint32_t id_count_ = 0;
};

}  // namespace talvex::tokenizer
