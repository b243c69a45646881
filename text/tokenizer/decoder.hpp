#pragma once
// The "decoder" of a tokenizer.json: turns the token texts of a list of ids
// back into text. A decoder is a chain of steps, each mapping a list of token
// texts to a new list; decoding runs the chain and concatenates what is left.
//
// Steps read from the file: Metaspace (with "prepend_scheme" or the older
// "add_prefix_space"), Sequence, Replace (String or Regex pattern),
// ByteFallback, Fuse, Strip, WordPiece, ByteLevel and CTC. Any other type
// fails the load with "unsupported decoder type \"<name>\"". Every step keeps
// its output well-formed UTF-8 when its input is.

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.hpp"

namespace talvex::tokenizer {

class Decoder {
 public:
  Decoder() = default;
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  virtual ~Decoder() = default;

  virtual common::Result<std::vector<std::string>> decode_chain(std::vector<std::string> tokens) const = 0;

  // The chain, then the remaining texts concatenated.
  common::Result<std::string> decode(std::vector<std::string> tokens) const;
};

// Reads a decoder section (not null).
common::Result<std::unique_ptr<Decoder>> decoder_from_json(const nlohmann::json& decoder);

}  // namespace talvex::tokenizer
