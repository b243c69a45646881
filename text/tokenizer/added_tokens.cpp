/*
 * Reads the "added_tokens" list of a tokenizer.json into AddedToken records. Each entry is parsed
 * by read_added_token and appended to tokens_. by_id_ then maps its id to its position, and the
 * texts of special entries are collected in special_contents_. id_to_token answers through that
 * index.
 */
#include "text/tokenizer/added_tokens.hpp"

#include <nlohmann/json.hpp>

#include "text/tokenizer/json.hpp"

namespace talvex::tokenizer {
namespace {

using nlohmann::json;

// index is the entry's position and only names it in errors. "id" and "content" are required. The
// five flags are optional and default to false, except "normalized", which defaults to true.
common::Result<AddedToken> read_added_token(const json& entry, std::size_t index) {
  const std::string section = "added token " + std::to_string(index);
  if (!entry.is_object()) return common::fail(section + " must be an object");
  AddedToken token;
  const auto id_field = entry.find("id");
  if (id_field == entry.end()) return common::fail(section + " has no \"id\"");
  auto id = json_read::id_value(*id_field, section + " field \"id\"");
  if (!id) return id.failure();
  token.id = *id;
  auto content = json_read::string_field(entry, "content", section);
  if (!content) return content.failure();
  token.content = std::move(content).value();
  struct Flag {
    const char* key;
    bool fallback;
    bool* target;
  };
  for (const Flag& flag : {Flag{"special", false, &token.special}, Flag{"single_word", false, &token.single_word},
                           Flag{"lstrip", false, &token.lstrip}, Flag{"rstrip", false, &token.rstrip},
                           Flag{"normalized", true, &token.normalized}}) {
    auto value = json_read::optional_bool(entry, flag.key, flag.fallback, section);
    if (!value) return value.failure();
    *flag.target = *value;
  }
  return token;
}

}  // namespace

common::Result<AddedTokens> AddedTokens::from_json(const json& list) {
  AddedTokens added;
  if (list.is_null()) return added;
  if (!list.is_array()) return common::fail("\"added_tokens\" must be a list");
  for (const json& entry : list) {
    auto token = read_added_token(entry, added.tokens_.size());
    if (!token) return token.failure();
    // A repeated id overwrites the index, so the later entry wins in id_to_token while both
    // entries stay in tokens_.
    added.by_id_[token->id] = added.tokens_.size();
    if (token->special) added.special_contents_.insert(token->content);
    added.tokens_.push_back(std::move(token).value());
  }
  return added;
}

const std::string* AddedTokens::id_to_token(std::uint32_t id) const {
  const auto it = by_id_.find(id);
  return it == by_id_.end() ? nullptr : &tokens_[it->second].content;
}

}  // namespace talvex::tokenizer
