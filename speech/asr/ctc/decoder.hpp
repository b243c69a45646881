#pragma once
// Greedy CTC decoding of the network's logits into text and timed pieces.
//
// Each output frame's token is the index of its largest score (the later index
// on a tie). Runs of one token collapse into one segment; the blank (id 1024)
// separates repeats and yields nothing. A segment ends where the next segment
// or a blank starts; the last one ends with the logits (frame T''). Segment
// times are frame x hop length / sample rate, the hop being that of one
// output frame.
//
// Text: the tokenizer's decoding of all segment ids, special tokens skipped.
// Pieces: one per segment whose id adds text: the part of the full text that
// the decoding of the ids up to that segment agrees with, beyond what earlier
// pieces hold. Cuts fall on character boundaries, and the pieces together
// spell the full text exactly, even where a decoder rewrites earlier output
// (byte-fallback tokens that complete a character, say).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "speech/asr/ctc/model.hpp"
#include "speech/asr/error.hpp"
#include "speech/asr/transcription_result.hpp"
#include "text/tokenizer/tokenizer.hpp"

namespace talvex::decoder {

inline constexpr std::uint32_t kCtcBlankId = 1024;

// One run of a token over output frames [start_frame, end_frame).
struct TokenSegment {
  std::size_t start_frame = 0;
  std::uint32_t token = 0;
  std::size_t end_frame = 0;

  bool operator==(const TokenSegment&) const = default;
};

// The best token of every frame; an empty row gives token 0.
std::vector<std::uint32_t> best_tokens(const model::Logits& logits);

// The segments of a frame-token sequence, as described above.
std::vector<TokenSegment> collapse_segments(std::span<const std::uint32_t> frame_tokens, std::uint32_t blank);

class ParakeetDecoder {
 public:
  // Tokenizer error "Failed to load tokenizer: " and the cause.
  static error::Result<ParakeetDecoder> from_pretrained(const std::filesystem::path& tokenizer_file);
  explicit ParakeetDecoder(tokenizer::Tokenizer tokenizer) : tokenizer_(std::move(tokenizer)) {}

  // Model error for logits with no blank column (V <= 1024); Tokenizer error
  // "Failed to decode: " and the cause when the full decoding fails. A failed
  // decoding of a prefix only leaves its segment without a piece.
  error::Result<TranscriptionResult> decode_with_timestamps(const model::Logits& logits, std::size_t hop_length,
                                                            std::size_t sample_rate) const;

  std::uint32_t blank_id() const { return kCtcBlankId; }

 private:
  std::vector<TimedToken> pieces(const std::vector<TokenSegment>& segments, const std::string& text,
                                 std::size_t hop_length, std::size_t sample_rate) const;

  tokenizer::Tokenizer tokenizer_;
};

}  // namespace talvex::decoder
