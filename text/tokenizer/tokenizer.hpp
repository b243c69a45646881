#pragma once
// text/tokenizer: namespace talvex::tokenizer, shared by the speech recognisers and the language-model engine.
// talvex::tokenizer::Tokenizer: a tokenizer.json read for decoding, that is
// for turning model token ids back into text.
//
// What it reads: the "model" vocabulary (Unigram, BPE, WordPiece, WordLevel),
// "added_tokens" (special ones can be skipped) and the "decoder" chain. The
// "normalizer", "pre_tokenizer" and "post_processor" sections only shape
// encoding and are not read. An unsupported model, decoder or pattern type
// fails the load with a message naming it.
//
// Decoding: each id becomes its added token's text, else its vocabulary text;
// ids that have neither are left out, and so are special tokens when asked.
// With a decoder the texts go through its chain and are concatenated; without
// one they are joined with blanks. The result is well-formed UTF-8.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "text/tokenizer/added_tokens.hpp"
#include "text/tokenizer/decoder.hpp"
#include "text/tokenizer/vocabulary.hpp"

namespace talvex::tokenizer {

class Tokenizer {
 public:
  static common::Result<Tokenizer> from_file(const std::filesystem::path& path);
  static common::Result<Tokenizer> from_json_text(std::string_view text);

  // The texts the ids stand for, before the decoder.
  std::vector<std::string> token_texts(std::span<const std::uint32_t> ids, bool skip_special_tokens) const;
  common::Result<std::string> decode(std::span<const std::uint32_t> ids, bool skip_special_tokens) const;

  const Vocabulary& vocabulary() const { return vocabulary_; }
  const AddedTokens& added_tokens() const { return added_tokens_; }

 private:
  Tokenizer(Vocabulary vocabulary, AddedTokens added_tokens, std::shared_ptr<const Decoder> decoder)
      : vocabulary_(std::move(vocabulary)), added_tokens_(std::move(added_tokens)), decoder_(std::move(decoder)) {}

  Vocabulary vocabulary_;
  AddedTokens added_tokens_;
  std::shared_ptr<const Decoder> decoder_;  // null: no decoder
};

}  // namespace talvex::tokenizer
