/*
 * Turns a TDT decoding's token ids and frame indices into timed text pieces and their joined text.
 * Ids outside the vocabulary and control pieces are dropped, and the word-boundary mark becomes a
 * blank. Each piece starts at its frame's time and ends at the time of the next entry.
 */
#include "speech/asr/tdt/decoder.hpp"

#include <string>
#include <string_view>

#include "common/text.hpp"

namespace talvex::decoder_tdt {
namespace {

std::string with_blanks(std::string_view text) {
  static constexpr std::string_view kWordBoundary = "\xE2\x96\x81";  // U+2581
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    if (text.substr(at).starts_with(kWordBoundary)) {
      out += ' ';
      at += kWordBoundary.size();
    } else {
      out += text[at++];
    }
  }
  return out;
}

// Angle-bracketed pieces are control tokens and are dropped, except <unk>, which is kept as text.
bool is_control_piece(std::string_view text) { return text.starts_with('<') && text.ends_with('>') && text != "<unk>"; }

float frame_time(std::size_t frame, std::size_t hop_length, std::size_t sample_rate) {
  // The frame index is widened before multiplying; for example, frame 10, hop 160 and sample rate
  // 16000 give 10 × 160 × 8 / 16000 = 0.8 s.
  const auto product = static_cast<std::uint64_t>(frame) * hop_length * 8U;
  return static_cast<float>(product) / static_cast<float>(sample_rate);
}

}  // namespace

decoder::TranscriptionResult ParakeetTDTDecoder::decode_with_timestamps(const std::vector<std::int64_t>& token_ids,
                                                                        const std::vector<std::size_t>& frame_indices,
                                                                        const std::vector<std::size_t>& /*durations*/,
                                                                        std::size_t hop_length,
                                                                        std::size_t sample_rate) const {
  decoder::TranscriptionResult result;
  std::string text;
  for (std::size_t i = 0; i < token_ids.size(); ++i) {
    const std::int64_t id = token_ids[i];
    if (id < 0 || static_cast<std::uint64_t>(id) >= vocabulary_.size()) continue;
    const std::string& piece = vocabulary_.token(static_cast<std::size_t>(id));
    if (is_control_piece(piece)) continue;
    const float start = frame_time(frame_indices[i], hop_length, sample_rate);
    // The end comes from the next entry even if that entry is later skipped; the last piece lasts
    // 0.01 s.
    const float end =
        i + 1 < token_ids.size() ? frame_time(frame_indices[i + 1], hop_length, sample_rate) : start + 0.01F;
    std::string piece_text = with_blanks(piece);
    // Pieces are concatenated with no separator, since word starts already carry their blank.
    text += piece_text;
    result.tokens.push_back({std::move(piece_text), start, end});
  }
  // Trimming removes the blank that a leading word-boundary mark leaves at the start of the text;
  // the pieces keep theirs.
  result.text = common::trim_unicode_whitespace(text);
  return result;
}

}  // namespace talvex::decoder_tdt
