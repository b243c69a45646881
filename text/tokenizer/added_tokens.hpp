#pragma once
// The "added_tokens" of a tokenizer.json: tokens outside the model's vocabulary
// (or overriding an id of it), some marked special (control tokens such as
// "<pad>" that decoding may skip). The matching flags are kept for an encoder.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.hpp"

namespace talvex::tokenizer {

struct AddedToken {
  std::uint32_t id = 0;
  std::string content;
  bool special = false;
  bool single_word = false;
  bool lstrip = false;
  bool rstrip = false;
  bool normalized = true;
};

class AddedTokens {
 public:
  // Reads the "added_tokens" list; a missing or null list gives none.
  static common::Result<AddedTokens> from_json(const nlohmann::json& list);

  const std::vector<AddedToken>& tokens() const { return tokens_; }
  // nullptr when no added token has the id (a later entry for an id wins).
  const std::string* id_to_token(std::uint32_t id) const;
  // True when some special added token has this text, whatever its id.
  bool is_special(const std::string& content) const { return special_contents_.contains(content); }

 private:
  std::vector<AddedToken> tokens_;
  std::unordered_map<std::uint32_t, std::size_t> by_id_;  // index into tokens_
  std::unordered_set<std::string> special_contents_;
};

}  // namespace talvex::tokenizer
