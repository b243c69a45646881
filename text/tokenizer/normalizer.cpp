/*
 * Builds the normalizer a tokenizer.json names: keep, one of the four Unicode forms done by
 * utf8proc, or a Sequence read recursively. Each kind repairs ill-formed UTF-8 before its own
 * work, so utf8proc only ever sees well-formed input. A Sequence applies its steps in list order,
 * each to the output of the one before.
 */
#include "text/tokenizer/normalizer.hpp"

#include <cstdlib>
#include <vector>

#include <nlohmann/json.hpp>

#include <utf8proc.h>
#include "common/json_bounds.hpp"

#include "common/utf8.hpp"
#include "text/tokenizer/json.hpp"

namespace talvex::tokenizer {
namespace {

using nlohmann::json;

class KeepNormalizer final : public Normalizer {
 public:
  // Even with no normalizer, ill-formed bytes become U+FFFD.
  std::string normalize(std::string_view text) const override { return common::utf8::to_valid_utf8(text); }
};

class UnicodeFormNormalizer final : public Normalizer {
 public:
  explicit UnicodeFormNormalizer(utf8proc_option_t options) : options_(options) {}

  std::string normalize(std::string_view text) const override {
    const std::string valid = common::utf8::to_valid_utf8(text);
    utf8proc_uint8_t* mapped = nullptr;
    const auto length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(valid.data()),
                                     static_cast<utf8proc_ssize_t>(valid.size()), &mapped, options_);
    // Well-formed input only fails on memory exhaustion; the text then stays as it is.
    if (length < 0) return valid;
    // utf8proc_map returns a buffer allocated with malloc, so it is copied into a string and
    // released with free.
    std::string out(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(length));
    std::free(mapped);
    return out;
  }

 private:
  utf8proc_option_t options_;
};

class SequenceNormalizer final : public Normalizer {
 public:
  explicit SequenceNormalizer(std::vector<std::unique_ptr<Normalizer>> steps) : steps_(std::move(steps)) {}

  std::string normalize(std::string_view text) const override {
    // With an empty step list, the result is just the repaired text.
    std::string out = common::utf8::to_valid_utf8(text);
    for (const auto& step : steps_) out = step->normalize(out);
    return out;
  }

 private:
  std::vector<std::unique_ptr<Normalizer>> steps_;
};

utf8proc_option_t form_options(bool compose, bool compatibility) {
  // NFKC, for example, is STABLE | COMPOSE | COMPAT, and NFD is STABLE | DECOMPOSE.
  int options = UTF8PROC_STABLE | (compose ? UTF8PROC_COMPOSE : UTF8PROC_DECOMPOSE);
  if (compatibility) options |= UTF8PROC_COMPAT;
  return static_cast<utf8proc_option_t>(options);
}

}  // namespace

common::Result<std::unique_ptr<Normalizer>> normalizer_from_json(const json& normalizer) {
  // A missing normalizer section arrives here as null from section_or_null.
  if (normalizer.is_null()) return std::unique_ptr<Normalizer>(std::make_unique<KeepNormalizer>());
  auto type = json_read::type_of(normalizer, "normalizer");
  if (!type) return type.failure();
  struct Form {
    const char* name;
    bool compose;
    bool compatibility;
  };
  for (const Form& form :
       {Form{"NFC", true, false}, Form{"NFD", false, false}, Form{"NFKC", true, true}, Form{"NFKD", false, true}}) {
    if (*type == form.name)
      return std::unique_ptr<Normalizer>(
          std::make_unique<UnicodeFormNormalizer>(form_options(form.compose, form.compatibility)));
  }
  if (*type == "Sequence") {
    const auto list = normalizer.find("normalizers");
    if (list == normalizer.end() || !list->is_array())
      return common::fail("normalizer Sequence field \"normalizers\" must be a list");
    std::vector<std::unique_ptr<Normalizer>> steps;
    for (const json& step : *list) {
      // Nested Sequences recurse once per level; for documents read through parse_document, its
      // depth limit bounds this.
      auto read = normalizer_from_json(step);
      if (!read) return read.failure();
      steps.push_back(std::move(read).value());
    }
    return std::unique_ptr<Normalizer>(std::make_unique<SequenceNormalizer>(std::move(steps)));
  }
  return common::fail("unsupported normalizer type " + common::quoted_excerpt(*type));
}

}  // namespace talvex::tokenizer
