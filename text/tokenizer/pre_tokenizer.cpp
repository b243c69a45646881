/*
 * Builds pre-tokenizers from a tokenizer.json section and runs them. pre_tokenizer_from_json
 * dispatches on the section's type to a reader, which checks its fields and returns one of four
 * PreTokenizer kinds; a Sequence recurses for each listed step. Each split takes the pieces by
 * value and returns a new list, so steps chain without sharing state. Split, Digits and the regex
 * stage of ByteLevel all cut through split_by. The first failure, from a bad field or a failing
 * pattern search, is returned as is and stops the load or the split.
 */
#include "text/tokenizer/pre_tokenizer.hpp"

#include <nlohmann/json.hpp>

#include "common/json_bounds.hpp"

#include "common/utf8.hpp"
#include "text/tokenizer/byte_level.hpp"
#include "text/tokenizer/json.hpp"
#include "text/tokenizer/pattern.hpp"

namespace talvex::tokenizer {
namespace {

using nlohmann::json;
using Pieces = std::vector<std::string>;

// GPT-2's own split, used by ByteLevel with use_regex.
constexpr const char* kGpt2Pattern = R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

// Matches as pieces, and the stretches between them unless `keep_matches` is false
// (then the matches go and only the stretches stay).
common::Result<Pieces> split_by(const Pattern& pattern, const Pieces& pieces, bool keep_matches) {
  // Example with keep_matches true and \p{N}+ on the piece "ab12cd": the one match is [2,4),
  // giving "ab", "12", "cd"; with keep_matches false only "ab" and "cd" remain.
  Pieces out;
  for (const std::string& piece : pieces) {
    auto matches = pattern.find_all(piece);
    if (!matches) return matches.failure();
    // copied is the end of the last match; matches come left to right without overlap, so it only
    // grows and each gap between matches is pushed once.
    std::size_t copied = 0;
    for (const Pattern::Match& match : *matches) {
      if (match.begin > copied) out.push_back(piece.substr(copied, match.begin - copied));
      // An empty match adds no piece even when matches are kept, so matches never contribute empty
      // strings.
      if (keep_matches && match.end > match.begin) out.push_back(piece.substr(match.begin, match.end - match.begin));
      copied = match.end;
    }
    // The tail after the last match; a piece with no match passes through whole, and an empty
    // piece yields nothing at all.
    if (copied < piece.size()) out.push_back(piece.substr(copied));
  }
  return out;
}

class KeepPreTokenizer final : public PreTokenizer {
 public:
  // Used for a null section: the pieces come back unchanged.
  common::Result<Pieces> split(Pieces pieces) const override { return pieces; }
};

class SplitPreTokenizer final : public PreTokenizer {
 public:
  SplitPreTokenizer(Pattern pattern, bool keep_matches) : pattern_(std::move(pattern)), keep_matches_(keep_matches) {}
  common::Result<Pieces> split(Pieces pieces) const override { return split_by(pattern_, pieces, keep_matches_); }

 private:
  Pattern pattern_;
  bool keep_matches_;
};

class ByteLevelPreTokenizer final : public PreTokenizer {
 public:
  ByteLevelPreTokenizer(bool add_prefix_space, std::optional<Pattern> pattern)
      : add_prefix_space_(add_prefix_space), pattern_(std::move(pattern)) {}

  common::Result<Pieces> split(Pieces pieces) const override {
    // The blank goes in before the regex split, so it becomes part of the first GPT-2 piece, e.g.
    // "hi" becomes " hi"; an empty piece becomes a single blank.
    if (add_prefix_space_)
      for (std::string& piece : pieces)
        if (piece.empty() || piece.front() != ' ') piece.insert(piece.begin(), ' ');
    if (pattern_) {
      auto cut = split_by(*pattern_, pieces, true);
      if (!cut) return cut;
      pieces = std::move(cut).value();
    }
    // Byte-level spelling comes last, so the pattern matches the plain UTF-8 text rather than the
    // mapped characters.
    for (std::string& piece : pieces) piece = to_byte_level(piece);
    return pieces;
  }

 private:
  bool add_prefix_space_;
  std::optional<Pattern> pattern_;
};

class SequencePreTokenizer final : public PreTokenizer {
 public:
  explicit SequencePreTokenizer(std::vector<std::unique_ptr<PreTokenizer>> steps) : steps_(std::move(steps)) {}

  common::Result<Pieces> split(Pieces pieces) const override {
    for (const auto& step : steps_) {
      // Each step consumes the previous step's output; the first failing step's result is returned
      // and later steps do not run.
      auto next = step->split(std::move(pieces));
      if (!next) return next;
      pieces = std::move(next).value();
    }
    return pieces;
  }

 private:
  std::vector<std::unique_ptr<PreTokenizer>> steps_;
};

using Made = common::Result<std::unique_ptr<PreTokenizer>>;

Made read_split(const json& section) {
  const auto pattern_json = section.find("pattern");
  if (pattern_json == section.end()) return common::fail("pre_tokenizer Split has no \"pattern\"");
  auto pattern = Pattern::from_json(*pattern_json, "pre_tokenizer Split");
  if (!pattern) return pattern.failure();
  auto behavior = json_read::string_field(section, "behavior", "pre_tokenizer Split");
  if (!behavior) return behavior.failure();
  auto invert = json_read::optional_bool(section, "invert", false, "pre_tokenizer Split");
  if (!invert) return invert.failure();
  // invert is checked before behavior, so a file with both unsupported reports invert; only
  // Isolated and Removed pass, mapped to keep_matches true and false.
  if (*invert) return common::fail("unsupported pre_tokenizer Split with \"invert\": true");
  if (*behavior != "Isolated" && *behavior != "Removed")
    return common::fail("unsupported pre_tokenizer Split behavior " + common::quoted_excerpt(*behavior));
  return Made(std::make_unique<SplitPreTokenizer>(std::move(pattern).value(), *behavior == "Isolated"));
}

Made read_byte_level(const json& section) {
  // Both flags default to true when absent.
  auto prefix = json_read::optional_bool(section, "add_prefix_space", true, "pre_tokenizer ByteLevel");
  if (!prefix) return prefix.failure();
  auto use_regex = json_read::optional_bool(section, "use_regex", true, "pre_tokenizer ByteLevel");
  if (!use_regex) return use_regex.failure();
  std::optional<Pattern> pattern;
  if (*use_regex) {
    // The GPT-2 pattern is compiled once per pre-tokenizer at load; a compile failure fails the
    // load.
    auto compiled = Pattern::regex(kGpt2Pattern);
    if (!compiled) return compiled.failure();
    pattern = std::move(compiled).value();
  }
  return Made(std::make_unique<ByteLevelPreTokenizer>(*prefix, std::move(pattern)));
}

Made read_digits(const json& section) {
  auto individual = json_read::optional_bool(section, "individual_digits", false, "pre_tokenizer Digits");
  if (!individual) return individual.failure();
  // individual_digits true cuts "a123" into "a", "1", "2", "3"; false into "a", "123". A Split
  // with kept matches does the cutting.
  auto pattern = Pattern::regex(*individual ? R"(\p{N})" : R"(\p{N}+)");
  if (!pattern) return pattern.failure();
  return Made(std::make_unique<SplitPreTokenizer>(std::move(pattern).value(), true));
}

}  // namespace

std::string to_byte_level(std::string_view text) {
  std::string out;
  // Each input byte becomes one code point; the reserve is only a capacity hint and the string
  // grows if needed.
  out.reserve(text.size() * 2);
  for (const char byte : text)
    common::utf8::append_code_point(out, byte_level::byte_to_char(static_cast<std::uint8_t>(byte)));
  return out;
}

Made pre_tokenizer_from_json(const json& section) {
  if (section.is_null()) return Made(std::make_unique<KeepPreTokenizer>());
  auto type = json_read::type_of(section, "pre_tokenizer");
  if (!type) return type.failure();
  if (*type == "Split") return read_split(section);
  if (*type == "ByteLevel") return read_byte_level(section);
  if (*type == "Digits") return read_digits(section);
  if (*type == "Sequence") {
    const auto list = section.find("pretokenizers");
    // Sequence requires an array. Each element is read through this same function, so nested
    // Sequences and null steps (pass-through) are allowed, and the first bad step fails the whole
    // section.
    if (list == section.end() || !list->is_array())
      return common::fail("pre_tokenizer Sequence field \"pretokenizers\" must be a list");
    std::vector<std::unique_ptr<PreTokenizer>> steps;
    for (const json& step : *list) {
      auto read = pre_tokenizer_from_json(step);
      if (!read) return read.failure();
      steps.push_back(std::move(read).value());
    }
    return Made(std::make_unique<SequencePreTokenizer>(std::move(steps)));
  }
  return common::fail("unsupported pre_tokenizer type " + common::quoted_excerpt(*type));
}

}  // namespace talvex::tokenizer
