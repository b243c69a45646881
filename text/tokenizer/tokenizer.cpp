/*
 * Loads a tokenizer.json for decoding and turns ids back into text. from_file reads the file and
 * hands its text to from_json_text. That checks the text parses to an object, then reads the model
 * vocabulary, the added tokens and the optional decoder in that order, stopping at the first
 * failure. decode gets the per-id texts from token_texts and either runs them through the decoder
 * or joins them with blanks.
 */
#include "text/tokenizer/tokenizer.hpp"

#include <nlohmann/json.hpp>

#include "text/tokenizer/json.hpp"

namespace talvex::tokenizer {

common::Result<Tokenizer> Tokenizer::from_file(const std::filesystem::path& path) {
  auto text = json_read::read_file(path);
  if (!text) return text.failure();
  return from_json_text(*text);
}

common::Result<Tokenizer> Tokenizer::from_json_text(std::string_view text) {
  auto document = json_read::parse_document(text);
  if (!document) return document.failure();
  if (!document->is_object()) return common::fail("a tokenizer file must hold a JSON object");
  const auto model = document->find("model");
  if (model == document->end()) return common::fail("the tokenizer file has no \"model\"");
  auto vocabulary = Vocabulary::from_json(*model);
  if (!vocabulary) return vocabulary.failure();
  auto added = AddedTokens::from_json(json_read::section_or_null(*document, "added_tokens"));
  if (!added) return added.failure();
  std::shared_ptr<const Decoder> decoder;
  const auto decoder_json = document->find("decoder");
  // A decoder key that is absent or null leaves decoder_ null, which makes decode join the texts
  // with blanks.
  if (decoder_json != document->end() && !decoder_json->is_null()) {
    auto read = decoder_from_json(*decoder_json);
    if (!read) return read.failure();
    decoder = std::move(read).value();
  }
  return Tokenizer(std::move(vocabulary).value(), std::move(added).value(), std::move(decoder));
}

std::vector<std::string> Tokenizer::token_texts(std::span<const std::uint32_t> ids, bool skip_special_tokens) const {
  std::vector<std::string> texts;
  texts.reserve(ids.size());
  for (const std::uint32_t id : ids) {
    // Added tokens are looked up first, so an id present in both tables takes the added token's
    // text.
    const std::string* text = added_tokens_.id_to_token(id);
    if (text == nullptr) text = vocabulary_.id_to_token(id);
    // Ids found in neither table are dropped without error, so the result can be shorter than ids.
    if (text == nullptr) continue;
    // The special check is made on the looked-up text, so it also applies to a vocabulary text
    // that matches a special added token.
    if (skip_special_tokens && added_tokens_.is_special(*text)) continue;
    texts.push_back(*text);
  }
  return texts;
}

common::Result<std::string> Tokenizer::decode(std::span<const std::uint32_t> ids, bool skip_special_tokens) const {
  auto texts = token_texts(ids, skip_special_tokens);
  if (decoder_) return decoder_->decode(std::move(texts));
  std::string text;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Example: texts "he" and "llo" give "he llo"; an empty list gives an empty string.
    if (i > 0) text += ' ';
    text += texts[i];
  }
  return text;
}

}  // namespace talvex::tokenizer
