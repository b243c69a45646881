#pragma once
// The "pre_tokenizer" of a tokenizer.json: cuts normalized text into the pieces
// that the model encodes one by one. Steps read from the file:
// - Split {pattern, behavior "Isolated" | "Removed", invert false}: each match
//   is a piece (Isolated) or is dropped (Removed); the text between matches
//   stays as pieces of its own;
// - ByteLevel {add_prefix_space, use_regex}: with use_regex the GPT-2 pattern
//   splits first; each piece then gets a leading blank when asked and has its
//   bytes spelled in the byte-level alphabet;
// - Digits {individual_digits}: digits apart from the rest, one by one or in runs;
// - Sequence: each step on the pieces of the one before.
// Any other type or behaviour fails the load with a message naming it.

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.hpp"

namespace talvex::tokenizer {

class PreTokenizer {
 public:
  PreTokenizer() = default;
  PreTokenizer(const PreTokenizer&) = delete;
  PreTokenizer& operator=(const PreTokenizer&) = delete;
  virtual ~PreTokenizer() = default;

  virtual common::Result<std::vector<std::string>> split(std::vector<std::string> pieces) const = 0;
};

// Reads a pre_tokenizer section; null gives one that keeps the text as one piece.
common::Result<std::unique_ptr<PreTokenizer>> pre_tokenizer_from_json(const nlohmann::json& pre_tokenizer);

// The bytes of `text` spelled in the byte-level alphabet.
std::string to_byte_level(std::string_view text);

}  // namespace talvex::tokenizer
