#pragma once
// The decoder steps of a tokenizer.json, one class per "type". Built by
// decoder_from_json; declared here so each step's rule sits next to its name.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "text/tokenizer/decoder.hpp"
#include "text/tokenizer/pattern.hpp"

namespace talvex::tokenizer {

// Where Metaspace put a replacement character before the first word.
enum class PrependScheme { Always, Never, First };

// The replacement character (usually U+2581) becomes a blank; when a prefix
// was prepended, the first token's replacement characters are dropped instead.
class MetaspaceDecoder final : public Decoder {
 public:
  MetaspaceDecoder(std::string replacement, PrependScheme scheme)
      : replacement_(std::move(replacement)), scheme_(scheme) {}
  common::Result<std::vector<std::string>> decode_chain(std::vector<std::string> tokens) const override;

 private:
  std::string replacement_;
  PrependScheme scheme_;
};

// Every step in order, each on the output of the one before.
class SequenceDecoder final : public Decoder {
 public:
  explicit SequenceDecoder(std::vector<std::unique_ptr<Decoder>> steps) : steps_(std::move(steps)) {}
  common::Result<std::vector<std::string>> decode_chain(std::vector<std::string> tokens) const override;

 private:
  std::vector<std::unique_ptr<Decoder>> steps_;
};

// Every match of the pattern in each token becomes the content.
class ReplaceDecoder final : public Decoder {
 public:
  ReplaceDecoder(Pattern pattern, std::string content) : pattern_(std::move(pattern)), content_(std::move(content)) {}
  common::Result<std::vector<std::string>> decode_chain(std::vector<std::string> tokens) const override;

 private:
  Pattern pattern_;
  std::string content_;
};

// Each run of <0xHH> tokens becomes one token, the text its bytes spell, with one
// U+FFFD for each maximal ill-formed subsequence, so the run's whole characters stay.
class ByteFallbackDecoder final : public Decoder {
 public:
  common::Result<std::vector<std::string>> decode_chain(std::vector<std::string> tokens) const override;
};

// All tokens become one.
class FuseDecoder final : public Decoder {
 public:
  common::Result<std::vector<std::string>> decode_chain(std::vector<std::string> tokens) const override;
};

// Removes up to `start` leading and `stop` trailing copies of one character
// from each token.
class StripDecoder final : public Decoder {
 public:
  StripDecoder(std::string content, std::size_t start, std::size_t stop)
      : content_(std::move(content)), start_(start), stop_(stop) {}
  common::Result<std::vector<std::string>> decode_chain(std::vector<std::string> tokens) const override;

 private:
  std::string content_;  // one character
  std::size_t start_;
  std::size_t stop_;
};

// Tokens after the first lose the subword prefix, or get a leading blank when
// they have none; with cleanup, blanks before punctuation and contractions go.
class WordPieceDecoder final : public Decoder {
 public:
  WordPieceDecoder(std::string prefix, bool cleanup) : prefix_(std::move(prefix)), cleanup_(cleanup) {}
  common::Result<std::vector<std::string>> decode_chain(std::vector<std::string> tokens) const override;

 private:
  std::string prefix_;
  bool cleanup_;
};

// Byte-level alphabet back to bytes, all tokens into one text; a token with a
// character outside the alphabet keeps its own bytes. Ill-formed UTF-8 in the
// result becomes U+FFFD.
class ByteLevelDecoder final : public Decoder {
 public:
  common::Result<std::vector<std::string>> decode_chain(std::vector<std::string> tokens) const override;
};

// CTC output as one token: repeats of a token merge, pad tokens go, the rest are
// joined. With cleanup, the WordPiece cleanup on the joined text, then every word
// delimiter becomes a blank and the white space at both ends goes; without it, the
// delimiters stay as they are.
class CtcDecoder final : public Decoder {
 public:
  CtcDecoder(std::string pad_token, std::string word_delimiter, bool cleanup)
      : pad_token_(std::move(pad_token)), word_delimiter_(std::move(word_delimiter)), cleanup_(cleanup) {}
  common::Result<std::vector<std::string>> decode_chain(std::vector<std::string> tokens) const override;

 private:
  std::string pad_token_;
  std::string word_delimiter_;
  bool cleanup_;
};

// The WordPiece cleanup: " ." -> ".", " ?" -> "?", " !" -> "!", " ," -> ",",
// " ' " -> "'", " n't" -> "n't", " 'm" -> "'m", " do not" -> " don't",
// " 's" -> "'s", " 've" -> "'ve", " 're" -> "'re", in this order.
std::string cleanup_spacing(std::string text);

}  // namespace talvex::tokenizer
