/*
 * Builds a Decoder from the "decoder" section of a tokenizer.json. decoder_from_json reads "type"
 * and dispatches to a reader for that type. Each reader checks its fields, fills defaults for
 * absent optional ones, and returns the step as a Decoder. Sequence calls decoder_from_json for
 * each listed step, so nested sequences are read the same way. The first failure stops the load
 * and is returned.
 */
#include "text/tokenizer/decoder.hpp"

#include <nlohmann/json.hpp>

#include "common/json_bounds.hpp"

#include "text/tokenizer/decoder_steps.hpp"
#include "text/tokenizer/json.hpp"

namespace talvex::tokenizer {
namespace {

using nlohmann::json;
using DecoderResult = common::Result<std::unique_ptr<Decoder>>;

// "prepend_scheme" ("always", "never", "first") wins over the older boolean
// "add_prefix_space"; with neither, a prefix is assumed.
common::Result<PrependScheme> read_prepend_scheme(const json& decoder) {
  // A present prepend_scheme must be one of the three names. Any other string fails rather than
  // falling back to add_prefix_space.
  auto scheme = json_read::optional_string(decoder, "prepend_scheme", "decoder Metaspace");
  if (!scheme) return scheme.failure();
  if (scheme->has_value()) {
    if (**scheme == "always") return PrependScheme::Always;
    if (**scheme == "never") return PrependScheme::Never;
    if (**scheme == "first") return PrependScheme::First;
    return common::fail("unsupported Metaspace prepend_scheme " + common::quoted_excerpt(**scheme));
  }
  // Without prepend_scheme, a true or missing add_prefix_space gives Always and false gives Never.
  // First is reachable only through prepend_scheme.
  auto add_prefix_space = json_read::optional_bool(decoder, "add_prefix_space", true, "decoder Metaspace");
  if (!add_prefix_space) return add_prefix_space.failure();
  return *add_prefix_space ? PrependScheme::Always : PrependScheme::Never;
}

DecoderResult read_metaspace(const json& decoder) {
  auto replacement = json_read::char_field(decoder, "replacement", "\xE2\x96\x81", "decoder Metaspace");
  if (!replacement) return replacement.failure();
  auto scheme = read_prepend_scheme(decoder);
  if (!scheme) return scheme.failure();
  return std::unique_ptr<Decoder>(std::make_unique<MetaspaceDecoder>(std::move(replacement).value(), *scheme));
}

DecoderResult read_sequence(const json& decoder) {
  const auto list = decoder.find("decoders");
  // A missing or non-list "decoders" fails. An empty list is accepted and gives a sequence with no
  // steps.
  if (list == decoder.end() || !list->is_array()) {
    return common::fail("decoder Sequence field \"decoders\" must be a list");
  }
  std::vector<std::unique_ptr<Decoder>> steps;
  for (const json& step : *list) {
    auto read = decoder_from_json(step);
    // A nested step's failure is returned unchanged and ends the whole read.
    if (!read) return read;
    steps.push_back(std::move(read).value());
  }
  return std::unique_ptr<Decoder>(std::make_unique<SequenceDecoder>(std::move(steps)));
}

DecoderResult read_replace(const json& decoder) {
  const auto pattern_json = decoder.find("pattern");
  if (pattern_json == decoder.end()) return common::fail("decoder Replace has no \"pattern\"");
  auto pattern = Pattern::from_json(*pattern_json, "decoder Replace");
  if (!pattern) return pattern.failure();
  auto content = json_read::string_field(decoder, "content", "decoder Replace");
  if (!content) return content.failure();
  return std::unique_ptr<Decoder>(
      std::make_unique<ReplaceDecoder>(std::move(pattern).value(), std::move(content).value()));
}

DecoderResult read_strip(const json& decoder) {
  auto content = json_read::char_field(decoder, "content", " ", "decoder Strip");
  if (!content) return content.failure();
  // start and stop count how many copies of content StripDecoder removes from the front and from
  // the back of each token. They are narrowed to size_t here.
  auto start = json_read::unsigned_field(decoder, "start", "decoder Strip");
  if (!start) return start.failure();
  auto stop = json_read::unsigned_field(decoder, "stop", "decoder Strip");
  if (!stop) return stop.failure();
  return std::unique_ptr<Decoder>(std::make_unique<StripDecoder>(
      std::move(content).value(), static_cast<std::size_t>(*start), static_cast<std::size_t>(*stop)));
}

DecoderResult read_word_piece(const json& decoder) {
  auto prefix = json_read::optional_string(decoder, "prefix", "decoder WordPiece");
  if (!prefix) return prefix.failure();
  auto cleanup = json_read::optional_bool(decoder, "cleanup", true, "decoder WordPiece");
  if (!cleanup) return cleanup.failure();
  // A missing prefix becomes "##". An explicitly empty prefix stays empty, so every token after
  // the first then gets a leading blank.
  return std::unique_ptr<Decoder>(std::make_unique<WordPieceDecoder>(prefix->value_or("##"), *cleanup));
}

DecoderResult read_ctc(const json& decoder) {
  auto pad = json_read::optional_string(decoder, "pad_token", "decoder CTC");
  if (!pad) return pad.failure();
  auto delimiter = json_read::optional_string(decoder, "word_delimiter_token", "decoder CTC");
  if (!delimiter) return delimiter.failure();
  auto cleanup = json_read::optional_bool(decoder, "cleanup", true, "decoder CTC");
  if (!cleanup) return cleanup.failure();
  // Defaults are "<pad>" for the pad token and "|" for the word delimiter, with cleanup on.
  return std::unique_ptr<Decoder>(
      std::make_unique<CtcDecoder>(pad->value_or("<pad>"), delimiter->value_or("|"), *cleanup));
}

}  // namespace

DecoderResult decoder_from_json(const json& decoder) {
  auto type = json_read::type_of(decoder, "decoder");
  if (!type) return type.failure();
  if (*type == "Metaspace") return read_metaspace(decoder);
  if (*type == "Sequence") return read_sequence(decoder);
  if (*type == "Replace") return read_replace(decoder);
  // ByteFallback, Fuse and ByteLevel read no fields, so other keys in their sections are ignored.
  if (*type == "ByteFallback") return std::unique_ptr<Decoder>(std::make_unique<ByteFallbackDecoder>());
  if (*type == "Fuse") return std::unique_ptr<Decoder>(std::make_unique<FuseDecoder>());
  if (*type == "Strip") return read_strip(decoder);
  if (*type == "WordPiece") return read_word_piece(decoder);
  if (*type == "ByteLevel") return std::unique_ptr<Decoder>(std::make_unique<ByteLevelDecoder>());
  if (*type == "CTC") return read_ctc(decoder);
  // Type names are compared exactly, so a name differing only in case fails here.
  return common::fail("unsupported decoder type " + common::quoted_excerpt(*type));
}

}  // namespace talvex::tokenizer
