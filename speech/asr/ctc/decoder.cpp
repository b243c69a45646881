/*
 * Turns logits into text and timed pieces by greedy CTC decoding. best_tokens picks each frame's
 * highest-scoring id, collapse_segments groups runs of ids into segments and drops blanks, and
 * decode_with_timestamps decodes all segment ids once to get the text. pieces then decodes each
 * growing prefix of ids again and cuts the full text where that prefix's decoding stops agreeing
 * with it, so the pieces always spell the text.
 */
#include "speech/asr/ctc/decoder.hpp"

#include <string>

#include "common/utf8.hpp"

namespace talvex::decoder {
namespace {

using error::Error;

float frame_time(std::size_t frame, std::size_t hop_length, std::size_t sample_rate) {
  // The product is formed in integers before conversion; for example, frame 10 with hop 1280 at
  // 16000 Hz gives 0.8 s.
  return static_cast<float>(frame * hop_length) / static_cast<float>(sample_rate);
}

// Bytes of `text` that `decoding` agrees with, cut back to a character boundary.
std::size_t agreed_length(const std::string& decoding, const std::string& text) {
  std::size_t same = 0;
  while (same < decoding.size() && same < text.size() && decoding[same] == text[same]) ++same;
  return common::utf8::char_boundary_at_or_before(text, same);
}

}  // namespace

std::vector<std::uint32_t> best_tokens(const model::Logits& logits) {
  std::vector<std::uint32_t> tokens(logits.frames, 0);
  for (std::size_t f = 0; f < logits.frames; ++f) {
    const std::span<const float> row = logits.row(f);
    std::size_t best = 0;
    for (std::size_t v = 1; v < row.size(); ++v) {
      if (row[v] >= row[best]) best = v;
    }
    tokens[f] = static_cast<std::uint32_t>(best);
  }
  return tokens;
}

std::vector<TokenSegment> collapse_segments(std::span<const std::uint32_t> frame_tokens, std::uint32_t blank) {
  std::vector<TokenSegment> segments;
  if (frame_tokens.empty()) return segments;
  std::uint32_t previous = frame_tokens[0];
  // A leading blank opens no segment; a leading token opens one at frame 0, and its end is filled
  // in later.
  if (previous != blank) segments.push_back({0, previous, 0});
  for (std::size_t f = 1; f < frame_tokens.size(); ++f) {
    const std::uint32_t token = frame_tokens[f];
    if (token == previous) continue;
    // A token's run ends here, whether a blank or another token follows.
    if (previous != blank && !segments.empty()) segments.back().end_frame = f;
    if (token != blank) segments.push_back({f, token, f});
    previous = token;
  }
  // The last segment is stretched over any trailing blanks; for example, [5,1024,1024] gives
  // {0,5,3}.
  if (!segments.empty()) segments.back().end_frame = frame_tokens.size();
  return segments;
}

error::Result<ParakeetDecoder> ParakeetDecoder::from_pretrained(const std::filesystem::path& tokenizer_file) {
  auto tokenizer = tokenizer::Tokenizer::from_file(tokenizer_file);
  if (!tokenizer) return Error::tokenizer("Failed to load tokenizer: " + tokenizer.error());
  return ParakeetDecoder(std::move(tokenizer).value());
}

error::Result<TranscriptionResult> ParakeetDecoder::decode_with_timestamps(const model::Logits& logits,
                                                                           std::size_t hop_length,
                                                                           std::size_t sample_rate) const {
  // The blank id must be a real column; for example, vocab 1024 is rejected and 1025 is accepted.
  if (logits.vocab <= kCtcBlankId) {
    return Error::model("Expected logits with a blank column (id " + std::to_string(kCtcBlankId) + "), got " +
                        std::to_string(logits.vocab) + " token scores per frame");
  }
  const std::vector<std::uint32_t> frame_tokens = best_tokens(logits);
  const std::vector<TokenSegment> segments = collapse_segments(frame_tokens, kCtcBlankId);
  std::vector<std::uint32_t> ids;
  ids.reserve(segments.size());
  for (const TokenSegment& segment : segments) ids.push_back(segment.token);
  auto text = tokenizer_.decode(ids, true);
  if (!text) return Error::tokenizer("Failed to decode: " + text.error());
  TranscriptionResult result;
  // The pieces are built before text is moved into result, because pieces reads it.
  result.tokens = pieces(segments, *text, hop_length, sample_rate);
  result.text = std::move(text).value();
  return result;
}

std::vector<TimedToken> ParakeetDecoder::pieces(const std::vector<TokenSegment>& segments, const std::string& text,
                                                std::size_t hop_length, std::size_t sample_rate) const {
  std::vector<TimedToken> pieces;
  std::vector<std::uint32_t> prefix;
  prefix.reserve(segments.size());
  std::size_t emitted = 0;  // bytes of `text` that earlier pieces hold
  for (const TokenSegment& segment : segments) {
    prefix.push_back(segment.token);
    // Each prefix is decoded from scratch, so this costs one decoding per segment, with the prefix
    // growing to the full length.
    auto decoding = tokenizer_.decode(prefix, true);
    // A failed prefix decoding skips only this segment; a later prefix can still claim its text.
    if (!decoding) continue;
    const std::size_t agreed = agreed_length(*decoding, text);
    // A segment that does not extend the agreed text, such as a byte-fallback token that does not
    // yet complete a character, gets no piece; its bytes go to the next segment that extends the
    // agreement, along with that segment's times.
    if (agreed <= emitted) continue;
    pieces.push_back({text.substr(emitted, agreed - emitted), frame_time(segment.start_frame, hop_length, sample_rate),
                      frame_time(segment.end_frame, hop_length, sample_rate)});
    emitted = agreed;
  }
  return pieces;
}

}  // namespace talvex::decoder
