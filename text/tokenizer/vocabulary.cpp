/*
 * Builds a Vocabulary from the tokenizer.json "model" section. from_json dispatches on the type.
 * Unigram reads a list of [piece, score] pairs whose positions are the ids, while the other three
 * read a {token: id} object through read_token_map, and BPE then adds its merge list. Tokens live
 * in two maps, id to text and text to id, which add fills together; scores and merge ranks sit in
 * their own tables. Lookups return null or nullopt for anything unknown instead of failing.
 */
#include "text/tokenizer/vocabulary.hpp"

#include <nlohmann/json.hpp>

#include "common/json_bounds.hpp"

#include "text/tokenizer/json.hpp"

namespace talvex::tokenizer {
namespace {

using nlohmann::json;

// A merge is "left right" (older files) or ["left", "right"].
common::Result<std::pair<std::string, std::string>> read_merge(const json& merge, std::size_t index) {
  const std::string where = "model BPE merge " + std::to_string(index);
  if (merge.is_string()) {
    const auto text = merge.get<std::string>();
    // Exactly one blank is required: "a b" gives ("a", "b"), while "ab" and "a b c" fail; a blank
    // at either end is accepted and leaves that side empty.
    const auto blank = text.find(' ');
    if (blank == std::string::npos || text.find(' ', blank + 1) != std::string::npos) {
      return common::fail(where + " must be two tokens separated by one blank");
    }
    return std::pair{text.substr(0, blank), text.substr(blank + 1)};
  }
  // The array form must hold exactly two strings; any other shape or element type falls through to
  // the failure below.
  if (merge.is_array() && merge.size() == 2 && merge[0].is_string() && merge[1].is_string()) {
    return std::pair{merge[0].get<std::string>(), merge[1].get<std::string>()};
  }
  return common::fail(where + " must be a string or a pair of strings");
}

}  // namespace

std::string_view vocabulary_kind_name(VocabularyKind kind) {
  switch (kind) {
    case VocabularyKind::Unigram:
      return "Unigram";
    case VocabularyKind::Bpe:
      return "BPE";
    case VocabularyKind::WordPiece:
      return "WordPiece";
    case VocabularyKind::WordLevel:
      return "WordLevel";
  }
  // Reached only for a value outside the four enumerators.
  return "";
}

common::Result<Vocabulary> Vocabulary::from_json(const json& model) {
  auto type = json_read::type_of(model, "model");
  if (!type) return type.failure();
  if (*type == "Unigram") return read_unigram(model);
  if (*type == "BPE") return read_bpe(model);
  if (*type == "WordPiece") return read_token_map(model, VocabularyKind::WordPiece);
  if (*type == "WordLevel") return read_token_map(model, VocabularyKind::WordLevel);
  return common::fail("unsupported model type " + common::quoted_excerpt(*type));
}

const std::string* Vocabulary::id_to_token(std::uint32_t id) const {
  const auto it = tokens_.find(id);
  return it == tokens_.end() ? nullptr : &it->second;
}

std::optional<std::uint32_t> Vocabulary::token_to_id(const std::string& token) const {
  const auto it = ids_.find(token);
  if (it == ids_.end()) return std::nullopt;
  return it->second;
}

std::optional<double> Vocabulary::score(std::uint32_t id) const {
  // scores_ is indexed by id. In this file only read_unigram fills it, with one score per entry,
  // so ids of other kinds give nullopt.
  if (id >= scores_.size()) return std::nullopt;
  return scores_[id];
}

std::optional<std::size_t> Vocabulary::merge_rank(std::string_view left, std::string_view right) const {
  // Both sides are first turned into the merge table's text ids; a text that appears in no merge
  // gives nullopt before any rank lookup.
  const auto left_id = merges_.text_id(left);
  const auto right_id = merges_.text_id(right);
  if (!left_id || !right_id) return std::nullopt;
  return merges_.rank(*left_id, *right_id);
}

void Vocabulary::add(const std::string& token, std::uint32_t id) {
  // emplace keeps an existing entry, so a repeated id keeps its first text and a repeated token
  // keeps its first id.
  tokens_.emplace(id, token);
  ids_.emplace(token, id);
}

common::Result<Vocabulary> Vocabulary::read_unigram(const json& model) {
  Vocabulary vocabulary;
  vocabulary.kind_ = VocabularyKind::Unigram;
  const auto it = model.find("vocab");
  if (it == model.end() || !it->is_array()) return common::fail("model Unigram field \"vocab\" must be a list");
  const json& entries = *it;
  // Ids are 32-bit list positions; the size check keeps every position representable and the loop
  // counter from wrapping.
  if (entries.size() > UINT32_MAX) return common::fail("model Unigram vocabulary is too large");
  for (std::uint32_t id = 0; id < entries.size(); ++id) {
    const json& entry = entries[id];
    if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() || !entry[1].is_number()) {
      return common::fail("model Unigram entry " + std::to_string(id) + " must be [piece, score]");
    }
    // The id is the list position; if a piece repeats, ids_ keeps its first position while tokens_
    // holds every position.
    vocabulary.add(entry[0].get<std::string>(), id);
    vocabulary.scores_.push_back(entry[1].get<double>());
  }
  const auto unk = model.find("unk_id");
  if (unk != model.end() && !unk->is_null()) {
    auto unk_id = json_read::id_value(*unk, "model Unigram field \"unk_id\"");
    if (!unk_id) return unk_id.failure();
    // Every position below entries.size() was added above with a unique id, so the dereference
    // below always finds an entry.
    if (*unk_id >= entries.size()) return common::fail("model Unigram field \"unk_id\" is beyond the vocabulary");
    vocabulary.unk_token_ = *vocabulary.id_to_token(*unk_id);
  }
  auto byte_fallback = json_read::optional_bool(model, "byte_fallback", false, "model Unigram");
  if (!byte_fallback) return byte_fallback.failure();
  vocabulary.byte_fallback_ = *byte_fallback;
  return vocabulary;
}

common::Result<Vocabulary> Vocabulary::read_bpe(const json& model) {
  auto read = read_token_map(model, VocabularyKind::Bpe);
  if (!read) return read;
  Vocabulary vocabulary = std::move(read).value();
  auto suffix = json_read::optional_string(model, "end_of_word_suffix", "model BPE");
  if (!suffix) return suffix.failure();
  vocabulary.end_of_word_suffix_ = *suffix;
  auto byte_fallback = json_read::optional_bool(model, "byte_fallback", false, "model BPE");
  if (!byte_fallback) return byte_fallback.failure();
  vocabulary.byte_fallback_ = *byte_fallback;
  const auto merges = model.find("merges");
  // Without merges the vocabulary returns here, before text_token_ids_ is sized, so that table
  // stays empty.
  if (merges == model.end() || merges->is_null()) return vocabulary;
  if (!merges->is_array()) return common::fail("model BPE field \"merges\" must be a list");
  // A merge's rank is its position in the list, counting from 0; the same number labels its error
  // message.
  std::size_t rank = 0;
  for (const json& merge : *merges) {
    auto pair = read_merge(merge, rank);
    if (!pair) return pair.failure();
    vocabulary.merges_.add(pair->first, pair->second);
    ++rank;
  }
  // text_token_ids_ is sized to the merge table's text count and maps each text id to that text's
  // vocabulary id, or to nullopt when the text is not in vocab.
  vocabulary.text_token_ids_.resize(vocabulary.merges_.text_count());
  vocabulary.merges_.for_each_text([&vocabulary](const std::string& text, std::uint32_t id) {
    vocabulary.text_token_ids_[id] = vocabulary.token_to_id(text);
  });
  return vocabulary;
}

// BPE, WordPiece and WordLevel keep their tokens as an object {token: id}.
common::Result<Vocabulary> Vocabulary::read_token_map(const json& model, VocabularyKind kind) {
  Vocabulary vocabulary;
  vocabulary.kind_ = kind;
  const std::string section = "model " + std::string(vocabulary_kind_name(kind));
  const auto it = model.find("vocab");
  if (it == model.end() || !it->is_object()) return common::fail(section + " field \"vocab\" must be an object");
  for (const auto& [token, id_json] : it->items()) {
    // Each id goes through id_value, and a bad one fails with a message that names its token.
    auto id = json_read::id_value(id_json, section + " id of " + common::quoted_excerpt(token));
    if (!id) return id.failure();
    vocabulary.add(token, *id);
  }
  auto unk = json_read::optional_string(model, "unk_token", section);
  if (!unk) return unk.failure();
  vocabulary.unk_token_ = *unk;
  // WordLevel stops here, leaving continuing_subword_prefix_ and max_input_chars_per_word_
  // untouched.
  if (kind == VocabularyKind::WordLevel) return vocabulary;
  auto prefix = json_read::optional_string(model, "continuing_subword_prefix", section);
  if (!prefix) return prefix.failure();
  vocabulary.continuing_subword_prefix_ = *prefix;
  if (kind == VocabularyKind::WordPiece) {
    // WordPiece falls back to "##" when the file gives no prefix; BPE keeps it unset.
    if (!vocabulary.continuing_subword_prefix_) vocabulary.continuing_subword_prefix_ = "##";
    const auto max_chars = model.find("max_input_chars_per_word");
    // The limit is read only when the key is present and not null; otherwise the member keeps its
    // default.
    if (max_chars != model.end() && !max_chars->is_null()) {
      auto value = json_read::unsigned_field(model, "max_input_chars_per_word", section);
      if (!value) return value.failure();
      vocabulary.max_input_chars_per_word_ = static_cast<std::size_t>(*value);
    }
  }
  return vocabulary;
}

}  // namespace talvex::tokenizer
