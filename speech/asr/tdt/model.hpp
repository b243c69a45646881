#pragma once
// The TDT network: an encoder session and a decoder-joint session, with the
// greedy token-and-duration decoding loop that drives them.
//
// Folder layout: encoder "encoder-model.onnx" or "encoder.onnx"; decoder-joint
// "decoder_joint-model.onnx", "decoder_joint.onnx" or "decoder-model.onnx"
// (the first present name wins). The network's vocabulary is fixed at 8193
// ids, 8192 being the blank.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

#include "common/onnx_session.hpp"
#include "speech/asr/error.hpp"
#include "speech/asr/execution.hpp"
#include "speech/asr/features.hpp"

namespace talvex::model_tdt {

inline constexpr std::size_t kVocabSize = 8193;
inline constexpr std::int32_t kBlankId = 8192;
inline constexpr std::size_t kMaxSymbolsPerFrame = 10;

// One recurrent state of the decoder-joint network, with its own shape.
struct DecoderState {
  std::vector<std::int64_t> shape;
  std::vector<float> values;

  static DecoderState zeros() { return {{2, 1, 640}, std::vector<float>(2 * 640, 0.0F)}; }
};

// What one decoder-joint run gives: the scores (kVocabSize token scores, then
// the duration scores) and the next states, read only when a token is emitted.
struct JointOutput {
  std::vector<float> scores;
  error::Result<DecoderState> state_1 = error::Error::model("no state");
  error::Result<DecoderState> state_2 = error::Error::model("no state");
};

// One run of the decoder-joint network on encoder frame `frame`, after the
// token `last`, from the given states.
using JointStep = std::function<error::Result<JointOutput>(std::size_t frame, std::int32_t last,
                                                           const DecoderState& state_1, const DecoderState& state_2)>;

// One entry per emitted token.
struct TdtDecoding {
  std::vector<std::int64_t> token_ids;
  std::vector<std::size_t> frame_indices;
  std::vector<std::size_t> durations;
};

// The greedy loop over `frames` encoder frames. An emission keeps the frame;
// a blank advances by its duration only when it follows emissions on the same
// frame (else by 1); at most kMaxSymbolsPerFrame tokens per frame. Scores
// without duration values give duration 0; fewer than kVocabSize values are a
// Model error.
error::Result<TdtDecoding> greedy_decode(std::size_t frames, const JointStep& joint);

class ParakeetTDTModel {
 public:
  static error::Result<ParakeetTDTModel> from_pretrained(const std::filesystem::path& folder,
                                                         const execution::ModelConfig& config);
  static error::Result<std::filesystem::path> find_encoder(const std::filesystem::path& folder);
  static error::Result<std::filesystem::path> find_decoder_joint(const std::filesystem::path& folder);

  // Encoder on the whole signal, then the greedy loop.
  error::Result<TdtDecoding> forward(const audio::Features& features) const;

  std::size_t vocab_size() const { return kVocabSize; }

 private:
  ParakeetTDTModel(common::OnnxSession encoder, common::OnnxSession decoder_joint)
      : encoder_(std::move(encoder)), decoder_joint_(std::move(decoder_joint)) {}

  struct EncoderOutput {
    std::size_t channels = 0;
    std::size_t frames = 0;
    std::vector<float> values;  // batch 0: channels x frames
  };
  error::Result<EncoderOutput> encode(const audio::Features& features) const;
  error::Result<JointOutput> run_joint(std::span<const float> frame, std::int32_t last, const DecoderState& state_1,
                                       const DecoderState& state_2) const;

  common::OnnxSession encoder_;
  common::OnnxSession decoder_joint_;
};

}  // namespace talvex::model_tdt
