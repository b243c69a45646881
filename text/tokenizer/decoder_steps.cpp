/*
 * Implements the decoder steps and the helpers they share. Each decode_chain takes the token texts
 * by value and returns the transformed list. Decoder::decode runs one chain and concatenates the
 * result, and SequenceDecoder feeds each step's output to the next. ByteFallback and ByteLevel
 * join raw bytes and pass them through to_valid_utf8 before the bytes become text.
 */
#include "text/tokenizer/decoder_steps.hpp"

#include <optional>

#include "common/text.hpp"
#include "common/utf8.hpp"
#include "text/tokenizer/byte_level.hpp"

namespace talvex::tokenizer {
namespace {

void replace_literal(std::string& text, std::string_view from, std::string_view to) {
  // An empty needle would match at every position, so the text is left unchanged.
  if (from.empty()) return;
  std::string out;
  std::size_t copied = 0;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    out.append(text, copied, at - copied);
    out.append(to);
    // The search resumes after the match, so matches never overlap and inserted text is never
    // searched again. For example, "aa" in "aaaa" matches twice.
    at += from.size();
    copied = at;
  }
  if (copied == 0) return;
  out.append(text, copied);
  text = std::move(out);
}

// The byte of a "<0xHH>" token (either case of hex digits).
std::optional<char> fallback_byte(const std::string& token) {
  // Accepts exactly six characters of the form <0xHH>. For example, "<0x0A>" and "<0x0a>" both
  // give byte 10.
  if (token.size() != 6 || token.compare(0, 3, "<0x") != 0 || token[5] != '>') return std::nullopt;
  int value = 0;
  for (std::size_t i = 3; i < 5; ++i) {
    const char c = token[i];
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * 16 + digit;
  }
  return static_cast<char>(value);
}

// The token's bytes in the byte-level alphabet, or nullopt when one of its
// characters lies outside it.
std::optional<std::string> byte_level_bytes(const std::string& token) {
  std::string bytes;
  for (std::size_t at = 0; at < token.size();) {
    const auto c = common::utf8::decode_code_point(token, at);
    // Invalid UTF-8 also gives nullopt, so the caller keeps the token's own text.
    if (!c) return std::nullopt;
    const auto byte = byte_level::char_to_byte(c->value);
    if (!byte) return std::nullopt;
    bytes.push_back(static_cast<char>(*byte));
    at += c->length;
  }
  return bytes;
}

}  // namespace

std::string cleanup_spacing(std::string text) {
  static constexpr std::pair<std::string_view, std::string_view> kRules[] = {
      {" .", "."},   {" ?", "?"},           {" !", "!"},   {" ,", ","},     {" ' ", "'"},    {" n't", "n't"},
      {" 'm", "'m"}, {" do not", " don't"}, {" 's", "'s"}, {" 've", "'ve"}, {" 're", "'re"},
  };
  // Rules run in order, each over the whole text, so later rules see earlier results. " do not"
  // becomes " don't" and keeps its leading blank.
  for (const auto& [from, to] : kRules) replace_literal(text, from, to);
  return text;
}

common::Result<std::string> Decoder::decode(std::vector<std::string> tokens) const {
  auto chain = decode_chain(std::move(tokens));
  if (!chain) return chain.failure();
  std::string text;
  for (const std::string& token : *chain) text += token;
  return text;
}

common::Result<std::vector<std::string>> MetaspaceDecoder::decode_chain(std::vector<std::string> tokens) const {
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    // Under Always or First, the first token's replacements are deleted. Every other replacement,
    // and the first token's under Never, becomes a blank. With "▁", the tokens "▁Hi" and "▁there"
    // give "Hi" and " there".
    const bool drop = i == 0 && scheme_ != PrependScheme::Never;
    replace_literal(tokens[i], replacement_, drop ? "" : " ");
  }
  return tokens;
}

common::Result<std::vector<std::string>> SequenceDecoder::decode_chain(std::vector<std::string> tokens) const {
  for (const auto& step : steps_) {
    auto next = step->decode_chain(std::move(tokens));
    if (!next) return next;
    tokens = std::move(next).value();
  }
  return tokens;
}

common::Result<std::vector<std::string>> ReplaceDecoder::decode_chain(std::vector<std::string> tokens) const {
  for (std::string& token : tokens) {
    auto replaced = pattern_.replace_all(token, content_);
    if (!replaced) return replaced.failure();
    token = std::move(replaced).value();
  }
  return tokens;
}

common::Result<std::vector<std::string>> ByteFallbackDecoder::decode_chain(std::vector<std::string> tokens) const {
  std::vector<std::string> out;
  std::string run;
  std::size_t run_tokens = 0;
  // Consecutive <0xHH> tokens are gathered into one byte run, so a character split across tokens
  // is rebuilt before validation. Each run becomes one output token.
  const auto flush = [&] {
    if (run_tokens == 0) return;
    out.push_back(common::utf8::to_valid_utf8(run));
    run.clear();
    run_tokens = 0;
  };
  for (std::string& token : tokens) {
    if (const auto byte = fallback_byte(token)) {
      run.push_back(*byte);
      ++run_tokens;
    } else {
      flush();
      out.push_back(std::move(token));
    }
  }
  flush();
  return out;
}

common::Result<std::vector<std::string>> FuseDecoder::decode_chain(std::vector<std::string> tokens) const {
  std::string fused;
  for (const std::string& token : tokens) fused += token;
  return std::vector<std::string>{std::move(fused)};
}

common::Result<std::vector<std::string>> StripDecoder::decode_chain(std::vector<std::string> tokens) const {
  for (std::string& token : tokens) {
    std::size_t begin = 0;
    // Removes up to start copies of content from the front, then up to stop copies from the back.
    // The check end >= begin + size keeps the back from crossing the front. With content " ",
    // start 1 and stop 0, "  a" becomes " a".
    for (std::size_t n = 0; n < start_ && token.compare(begin, content_.size(), content_) == 0; ++n) {
      begin += content_.size();
    }
    std::size_t end = token.size();
    for (std::size_t n = 0; n < stop_ && end >= begin + content_.size() &&
                            token.compare(end - content_.size(), content_.size(), content_) == 0;
         ++n) {
      end -= content_.size();
    }
    token = token.substr(begin, end - begin);
  }
  return tokens;
}

common::Result<std::vector<std::string>> WordPieceDecoder::decode_chain(std::vector<std::string> tokens) const {
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    std::string& token = tokens[i];
    // The first token is kept as is. Each later token loses the prefix if it starts with it,
    // otherwise it gains a leading blank. "un", "##able", "x" give "un", "able", " x".
    if (i != 0) {
      if (!prefix_.empty() && token.starts_with(prefix_)) {
        token.erase(0, prefix_.size());
      } else {
        token = " " + token;
      }
    }
    if (cleanup_) token = cleanup_spacing(std::move(token));
  }
  return tokens;
}

common::Result<std::vector<std::string>> ByteLevelDecoder::decode_chain(std::vector<std::string> tokens) const {
  std::string bytes;
  for (const std::string& token : tokens) {
    const auto spelled = byte_level_bytes(token);
    // A token that cannot be spelled in the alphabet is appended as its own text. All tokens fuse
    // into one output token.
    bytes += spelled ? *spelled : token;
  }
  return std::vector<std::string>{common::utf8::to_valid_utf8(bytes)};
}

common::Result<std::vector<std::string>> CtcDecoder::decode_chain(std::vector<std::string> tokens) const {
  std::string text;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    // Repeats are dropped before the pad check, so a pad separates repeats: "a", "a", "<pad>", "a"
    // give "aa".
    if (i > 0 && tokens[i] == tokens[i - 1]) continue;
    if (tokens[i] != pad_token_) text += tokens[i];
  }
  // Spacing rules run before the delimiter becomes a blank. Unicode whitespace is then trimmed
  // from both ends.
  if (cleanup_) {
    text = cleanup_spacing(std::move(text));
    replace_literal(text, word_delimiter_, " ");
    text = common::trim_unicode_whitespace(text);
  }
  return std::vector<std::string>{std::move(text)};
}

}  // namespace talvex::tokenizer
