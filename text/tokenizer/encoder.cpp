/*
 * Loads a BPE tokenizer.json into an Encoder and turns text into token ids and ids back into
 * bytes. encode finds the added tokens in the raw text, and each stretch between them goes through
 * encode_segment: the normalizer, then the pre-tokenizer, then byte-pair encoding of each piece.
 * from_json_text reads the sections in a fixed order and stops at the first failure, so a loaded
 * Encoder has every part set. token_bytes and token_id look in the added tokens first and then the
 * vocabulary.
 */
#include "text/tokenizer/encoder.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "common/json_bounds.hpp"

#include "common/utf8.hpp"
#include "text/tokenizer/bpe.hpp"
#include "text/tokenizer/byte_level.hpp"
#include "text/tokenizer/json.hpp"

namespace talvex::tokenizer {
namespace {

using nlohmann::json;

// Fails on a model type other than BPE, and on a continuing_subword_prefix or end_of_word_suffix
// that is present and non-empty; a missing, null or empty affix is accepted.
common::Status check_bpe_model(const json& model) {
  auto type = json_read::type_of(model, "model");
  if (!type) return type.failure();
  if (*type != "BPE")
    return common::fail("unsupported model type " + common::quoted_excerpt(*type) + " for encoding (BPE only)");
  for (const char* key : {"continuing_subword_prefix", "end_of_word_suffix"}) {
    auto affix = json_read::optional_string(model, key, "model BPE");
    if (!affix) return affix.failure();
    if (*affix && !(*affix)->empty()) return common::fail(std::string("unsupported model BPE field \"") + key + "\"");
  }
  return {};
}

// One added token found in the text.
struct AddedMatch {
  // npos means no match yet, and since it is the largest size_t, any position found elsewhere is
  // smaller and replaces it.
  std::size_t begin = std::string_view::npos;
  std::size_t length = 0;
  std::uint32_t id = 0;
};

// The leftmost added token at or after `from`, the longest among those starting there.
AddedMatch next_added_token(const std::vector<AddedToken>& tokens, std::vector<std::size_t>& next_at,
                            std::string_view text, std::size_t from) {
  AddedMatch best;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string& content = tokens[i].content;
    // An empty content would match at `from` with length 0, and encode would then never advance.
    if (content.empty()) continue;
    // next_at caches each token's next position and is searched again only once it falls behind
    // `from`; npos stays npos, because a token absent after one position is absent after any later
    // one.
    if (next_at[i] != std::string_view::npos && next_at[i] < from) next_at[i] = text.find(content, from);
    const std::size_t at = next_at[i];
    if (at == std::string_view::npos) continue;
    // Ties at one position go to the longer text: with "<|im" and "<|im_end|>" both found at 5,
    // the second wins.
    if (at < best.begin || (at == best.begin && content.size() > best.length))
      best = {at, content.size(), tokens[i].id};
  }
  return best;
}

// The id count sizes the decoder's and the sampler's tables, so a damaged file
// may neither wrap it nor make it huge.
common::Result<std::uint32_t> id_count_of(const json& vocabulary_ids, const AddedTokens& added) {
  // count ends as the highest id plus one. For example, vocabulary ids 0 to 49999 and an added id
  // of 50256 give 50257. The limit is checked before id + 1 is taken.
  std::uint32_t count = 0;
  auto take = [&count](std::uint32_t id) -> common::Status {
    if (id > kMaxTokenId)
      return common::fail("token id " + std::to_string(id) + " is above the limit of " + std::to_string(kMaxTokenId));
    count = std::max(count, id + 1);
    return {};
  };
  // Iterating a JSON object visits its member values, which here are the ids.
  for (const json& entry : vocabulary_ids)
    if (auto taken = take(entry.get<std::uint32_t>()); !taken) return taken.failure();
  for (const AddedToken& token : added.tokens())
    if (auto taken = take(token.id); !taken) return taken.failure();
  return count;
}

}  // namespace

common::Result<Encoder> Encoder::from_file(const std::filesystem::path& path) {
  auto text = json_read::read_file(path);
  if (!text) return text.failure();
  return from_json_text(*text);
}

// The model type is checked before the vocabulary is read, so an unsupported model fails with that
// message rather than with a vocabulary error. The id count comes last because it covers both the
// vocabulary and the added tokens.
common::Result<Encoder> Encoder::from_json_text(std::string_view text) {
  auto document = json_read::parse_document(text);
  if (!document) return document.failure();
  if (!document->is_object()) return common::fail("a tokenizer file must hold a JSON object");
  const json& model = json_read::section_or_null(*document, "model");
  if (model.is_null()) return common::fail("the tokenizer file has no \"model\"");
  if (auto checked = check_bpe_model(model); !checked) return checked.failure();
  Encoder encoder;
  auto vocabulary = Vocabulary::from_json(model);
  if (!vocabulary) return vocabulary.failure();
  encoder.vocabulary_ = std::move(vocabulary).value();
  auto ignore_merges = json_read::optional_bool(model, "ignore_merges", false, "model BPE");
  if (!ignore_merges) return ignore_merges.failure();
  encoder.ignore_merges_ = *ignore_merges;
  auto added = AddedTokens::from_json(json_read::section_or_null(*document, "added_tokens"));
  if (!added) return added.failure();
  encoder.added_tokens_ = std::move(added).value();
  auto normalizer = normalizer_from_json(json_read::section_or_null(*document, "normalizer"));
  if (!normalizer) return normalizer.failure();
  encoder.normalizer_ = std::move(normalizer).value();
  auto pre_tokenizer = pre_tokenizer_from_json(json_read::section_or_null(*document, "pre_tokenizer"));
  if (!pre_tokenizer) return pre_tokenizer.failure();
  encoder.pre_tokenizer_ = std::move(pre_tokenizer).value();
  auto id_count = id_count_of(model.at("vocab"), encoder.added_tokens_);
  if (!id_count) return id_count.failure();
  encoder.id_count_ = *id_count;
  return encoder;
}

common::Status Encoder::encode_segment(std::string_view text, std::vector<std::uint32_t>& ids) const {
  // Empty stretches occur between adjacent added tokens, or before one at the start of the text.
  // They add no ids and never reach the normalizer.
  if (text.empty()) return {};
  auto pieces = pre_tokenizer_->split({normalizer_->normalize(text)});
  if (!pieces) return pieces.failure();
  for (const std::string& piece : *pieces) {
    // A too-long piece fails the whole call. The ids already appended stay in the caller's local
    // vector, which is dropped with the failure.
    if (piece.size() > kMaxPieceBytes)
      return common::fail("a piece of " + std::to_string(piece.size()) + " bytes is too long to encode");
    bpe_encode_piece(vocabulary_, ignore_merges_, piece, ids);
  }
  return {};
}

common::Result<std::vector<std::uint32_t>> Encoder::encode_plain(std::string_view text) const {
  std::vector<std::uint32_t> ids;
  if (auto done = encode_segment(text, ids); !done) return done.failure();
  return ids;
}

// Worked example: "hi<|im_end|>x" with added token "<|im_end|>" as id 7. next_at starts at 2. "hi"
// is encoded, 7 is pushed and at becomes 12. The cached 2 is behind 12, so the search runs again
// and returns npos. "x" is encoded as the tail and the loop ends.
common::Result<std::vector<std::uint32_t>> Encoder::encode(std::string_view text) const {
  std::vector<std::uint32_t> ids;
  const auto& tokens = added_tokens_.tokens();
  std::vector<std::size_t> next_at(tokens.size(), 0);
  // Every token is searched once from the start of the text; after that, next_added_token
  // refreshes only the stale positions.
  for (std::size_t i = 0; i < tokens.size(); ++i) next_at[i] = text.find(tokens[i].content);
  std::size_t at = 0;
  while (at < text.size()) {
    const AddedMatch match = next_added_token(tokens, next_at, text, at);
    // When there is no match, npos is clamped to the text's end, so the remaining tail is still
    // encoded before the break.
    const std::size_t stretch_end = std::min(match.begin, text.size());
    if (auto done = encode_segment(text.substr(at, stretch_end - at), ids); !done) return done.failure();
    if (match.begin == std::string_view::npos) break;
    ids.push_back(match.id);
    at = match.begin + match.length;
  }
  return ids;
}

// An added token is returned as its text. A vocabulary token is walked one code point at a time: a
// byte-level character becomes its single byte, any other character keeps its UTF-8 bytes, and a
// byte that does not decode is copied alone.
std::string Encoder::token_bytes(std::uint32_t id) const {
  if (const std::string* added = added_tokens_.id_to_token(id)) return *added;
  const std::string* token = vocabulary_.id_to_token(id);
  if (token == nullptr) return {};
  std::string bytes;
  std::size_t at = 0;
  while (at < token->size()) {
    const auto c = common::utf8::decode_code_point(*token, at);
    if (!c) {
      bytes.push_back((*token)[at++]);
      continue;
    }
    if (const auto byte = byte_level::char_to_byte(c->value)) {
      bytes.push_back(static_cast<char>(*byte));
    } else {
      bytes.append(*token, at, c->length);
    }
    at += c->length;
  }
  return bytes;
}

// Added tokens are scanned first, so an added token spelled like a vocabulary entry gives the
// added id.
std::optional<std::uint32_t> Encoder::token_id(const std::string& token) const {
  for (const AddedToken& added : added_tokens_.tokens())
    if (added.content == token) return added.id;
  return vocabulary_.token_to_id(token);
}

// Only added tokens can be special; the id is turned back into its text to ask AddedTokens.
bool Encoder::is_special(std::uint32_t id) const {
  const std::string* added = added_tokens_.id_to_token(id);
  return added != nullptr && added_tokens_.is_special(*added);
}

}  // namespace talvex::tokenizer
