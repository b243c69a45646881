#pragma once
// The "normalizer" of a tokenizer.json, as encoding applies it before the text
// is split: Unicode normalization forms NFC, NFD, NFKC and NFKD, and Sequence
// (each step in order). Any other type fails the load with
// "unsupported normalizer type \"<name>\"". Ill-formed UTF-8 is first repaired
// (U+FFFD), so the result is always well-formed.

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/result.hpp"

namespace talvex::tokenizer {

class Normalizer {
 public:
  Normalizer() = default;
  Normalizer(const Normalizer&) = delete;
  Normalizer& operator=(const Normalizer&) = delete;
  virtual ~Normalizer() = default;

  virtual std::string normalize(std::string_view text) const = 0;
};

// Reads a normalizer section; null gives a normalizer that keeps the text.
common::Result<std::unique_ptr<Normalizer>> normalizer_from_json(const nlohmann::json& normalizer);

}  // namespace talvex::tokenizer
