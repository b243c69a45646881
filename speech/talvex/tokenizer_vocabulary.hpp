#pragma once
// The vocabulary of a tokenizer.json "model" section: token text <-> id for the
// four model kinds (Unigram, BPE, WordPiece, WordLevel), with what an encoder
// needs besides (Unigram scores, BPE merge ranks, subword affixes, the unknown
// token). Decoding uses only id_to_token.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.hpp"

#include "speech/talvex/tokenizer_merges.hpp"

namespace talvex::tokenizer {

enum class VocabularyKind { Unigram, Bpe, WordPiece, WordLevel };

// "Unigram", "BPE", "WordPiece", "WordLevel": the names tokenizer.json uses.
std::string_view vocabulary_kind_name(VocabularyKind kind);

class Vocabulary {
 public:
  // Reads a "model" section. A model type other than the four fails with
  // "unsupported model type \"<name>\"".
  static common::Result<Vocabulary> from_json(const nlohmann::json& model);

  VocabularyKind kind() const { return kind_; }
  std::size_t size() const { return tokens_.size(); }

  // nullptr when no token has the id.
  const std::string* id_to_token(std::uint32_t id) const;
  std::optional<std::uint32_t> token_to_id(const std::string& token) const;

  // The unknown token (Unigram: the token of "unk_id"), if the model names one.
  const std::optional<std::string>& unk_token() const { return unk_token_; }
  // Unigram and BPE: unknown text is spelled as <0xHH> byte tokens.
  bool byte_fallback() const { return byte_fallback_; }
  // BPE and WordPiece: the prefix of pieces inside a word ("##" for WordPiece).
  const std::optional<std::string>& continuing_subword_prefix() const { return continuing_subword_prefix_; }
  // BPE: the suffix of a word's last piece ("</w>" in some models).
  const std::optional<std::string>& end_of_word_suffix() const { return end_of_word_suffix_; }
  // WordPiece: longer words are unknown as a whole.
  std::size_t max_input_chars_per_word() const { return max_input_chars_per_word_; }

  // Unigram: the log-probability of a piece.
  std::optional<double> score(std::uint32_t id) const;
  // BPE: the priority of merging the pair (lower merges first), if listed.
  std::optional<std::size_t> merge_rank(std::string_view left, std::string_view right) const;
  // BPE: the merges over numbered texts, and the token id of a numbered text.
  const MergeTable& merges() const { return merges_; }
  std::optional<std::uint32_t> text_token_id(std::uint32_t text) const { return text_token_ids_[text]; }

 private:
  static common::Result<Vocabulary> read_unigram(const nlohmann::json& model);
  static common::Result<Vocabulary> read_bpe(const nlohmann::json& model);
  static common::Result<Vocabulary> read_token_map(const nlohmann::json& model, VocabularyKind kind);
  // The first token read for an id, and the first id read for a token, stay.
  void add(const std::string& token, std::uint32_t id);

  VocabularyKind kind_ = VocabularyKind::WordLevel;
  std::unordered_map<std::uint32_t, std::string> tokens_;
  std::unordered_map<std::string, std::uint32_t> ids_;
  std::optional<std::string> unk_token_;
  bool byte_fallback_ = false;
  std::optional<std::string> continuing_subword_prefix_;
  std::optional<std::string> end_of_word_suffix_;
  std::size_t max_input_chars_per_word_ = 100;
  std::vector<double> scores_;
  MergeTable merges_;
  std::vector<std::optional<std::uint32_t>> text_token_ids_;  // by the merges' text numbers
};

}  // namespace talvex::tokenizer
