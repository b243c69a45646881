#pragma once
// Turns the TDT model's emitted token ids into timed text pieces.
//
// Piece start = frame * hop * 8 / sample_rate (8 feature frames per encoder
// frame); end = the start of the next emitted token, or start + 0.01 for the
// last. U+2581 becomes a blank; control pieces "<...>" other than "<unk>" and
// ids outside the vocabulary yield no piece (but still end the piece before).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "speech/asr/tdt/vocab.hpp"
#include "speech/asr/transcription_result.hpp"

namespace talvex::decoder_tdt {

class ParakeetTDTDecoder {
 public:
  explicit ParakeetTDTDecoder(vocab::Vocabulary vocabulary) : vocabulary_(std::move(vocabulary)) {}

  // The result's text is the kept pieces' texts concatenated, trimmed of white
  // space at both ends.
  decoder::TranscriptionResult decode_with_timestamps(const std::vector<std::int64_t>& token_ids,
                                                      const std::vector<std::size_t>& frame_indices,
                                                      const std::vector<std::size_t>& durations, std::size_t hop_length,
                                                      std::size_t sample_rate) const;

  const vocab::Vocabulary& vocabulary() const { return vocabulary_; }

 private:
  vocab::Vocabulary vocabulary_;
};

}  // namespace talvex::decoder_tdt
