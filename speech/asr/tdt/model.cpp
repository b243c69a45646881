/*
 * Loads the encoder and decoder-joint ONNX sessions from a model folder and runs them over one
 * feature matrix. encode turns the frames-by-bins features into bins-by-frames order, runs the
 * encoder and keeps batch 0 as a channels-by-frames block. forward then passes each frame's column
 * to run_joint through greedy_decode. greedy_decode holds the two recurrent states and the last
 * emitted token, picks the best token and duration at each step, and takes the step's new states
 * only when a token is emitted. A failed session run or output read ends decoding with that error,
 * wrapped as a Model or Ort error.
 */
#include "speech/asr/tdt/model.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>
#include <string>

namespace talvex::model_tdt {
namespace {

namespace fs = std::filesystem;
using error::Error;

// Formats a shape for error messages; for example {1, 1024, 40} gives "[1, 1024, 40]" and an empty
// shape gives "[]".
std::string shape_text(const std::vector<std::int64_t>& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
  return text + "]";
}

// The first present name, in the order given.
std::optional<fs::path> first_present(const fs::path& folder, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    // Errors from the existence check are ignored, so an entry that cannot be checked counts as
    // absent and the next name is tried.
    std::error_code ignored;
    if (fs::exists(folder / name, ignored)) return folder / name;
  }
  return std::nullopt;
}

// Index of the largest value; the later index wins a tie.
std::size_t arg_max(std::span<const float> values) {
  // An empty span gives 0. Callers pass only non-empty spans: the first kVocabSize scores, and the
  // duration scores only when there are more than kVocabSize values.
  std::size_t best = 0;
  for (std::size_t i = 1; i < values.size(); ++i)
    if (values[i] >= values[best]) best = i;
  return best;
}

// The shape is kept as the model reports it, so the next joint run passes the state back with the
// same dimensions.
error::Result<DecoderState> read_state(const common::OnnxOutputs& outputs, const char* name) {
  auto info = outputs.info(name);
  if (!info.ok()) return Error::model(info.error());
  if (info->shape.size() != 3) return Error::model("expected 3 dimensions, got shape: " + shape_text(info->shape));
  auto values = outputs.float32(name);
  if (!values.ok()) return Error::model(values.error());
  return DecoderState{info->shape, std::move(*values)};
}

}  // namespace

error::Result<TdtDecoding> greedy_decode(std::size_t frames, const JointStep& joint) {
  TdtDecoding decoding;
  // Both states start as zeros of shape {2, 1, 640}, and the loop starts as if a blank had just
  // been emitted.
  DecoderState state_1 = DecoderState::zeros();
  DecoderState state_2 = DecoderState::zeros();
  std::int32_t last = kBlankId;
  std::size_t t = 0;
  // Counts emissions on the current frame t and is reset whenever t advances.
  std::size_t symbols = 0;
  while (t < frames) {
    auto step = joint(t, last, state_1, state_2);
    if (!step.ok()) return step.error();
    const std::vector<float>& scores = step->scores;
    if (scores.size() < kVocabSize)
      return Error::model("Expected at least " + std::to_string(kVocabSize) +
                          " joint output values (token scores, then duration scores), got " +
                          std::to_string(scores.size()));
    const std::span<const float> all(scores);
    const std::size_t token = arg_max(all.first(kVocabSize));
    // A joint network without duration scores always answers duration 0.
    const std::size_t duration = scores.size() == kVocabSize ? 0 : arg_max(all.subspan(kVocabSize));

    if (token == static_cast<std::size_t>(kBlankId)) {
      // Example: a blank with duration 3 after two emissions on frame 5 moves to frame 8. A blank
      // with no emission before it on this frame moves by 1 even when its duration is 3, and
      // duration 0 also moves by 1, so a blank always advances t.
      t += (duration != 0 && symbols > 0) ? duration : 1;
      symbols = 0;
      // On a blank the states and `last` stay as they were, so the joint run on the new frame sees
      // the same context.
      continue;
    }
    // The state results are checked only here, on emission, so an unreadable state on a blank step
    // is not an error.
    if (!step->state_1.ok()) return Error::model("Failed to update state_h: " + step->state_1.error().message());
    if (!step->state_2.ok()) return Error::model("Failed to update state_c: " + step->state_2.error().message());
    state_1 = std::move(step->state_1.value());
    state_2 = std::move(step->state_2.value());
    decoding.token_ids.push_back(static_cast<std::int64_t>(token));
    // The emission's frame is the current t, which the decoder turns into the piece's start time.
    decoding.frame_indices.push_back(t);
    decoding.durations.push_back(duration);
    last = static_cast<std::int32_t>(token);
    // With kMaxSymbolsPerFrame at 10, the tenth emission on one frame moves t on by one, so the
    // loop ends even if the model never predicts a blank on that frame.
    if (++symbols >= kMaxSymbolsPerFrame) {
      symbols = 0;
      ++t;
    }
  }
  return decoding;
}

error::Result<fs::path> ParakeetTDTModel::find_encoder(const fs::path& folder) {
  // "encoder.onnx" is used only when "encoder-model.onnx" is absent.
  if (auto path = first_present(folder, {"encoder-model.onnx", "encoder.onnx"})) return *path;
  return Error::config("No encoder model found in " + folder.string());
}

error::Result<fs::path> ParakeetTDTModel::find_decoder_joint(const fs::path& folder) {
  if (auto path = first_present(folder, {"decoder_joint-model.onnx", "decoder_joint.onnx", "decoder-model.onnx"}))
    return *path;
  return Error::config("No decoder_joint model found in " + folder.string());
}

error::Result<ParakeetTDTModel> ParakeetTDTModel::from_pretrained(const fs::path& folder,
                                                                  const execution::ModelConfig& config) {
  auto encoder_path = find_encoder(folder);
  if (!encoder_path.ok()) return encoder_path.error();
  auto joint_path = find_decoder_joint(folder);
  if (!joint_path.ok()) return joint_path.error();
  // Each session gets its own builder with the config applied; the encoder is loaded first, so its
  // failure is the one reported when both would fail.
  auto encoder = common::OnnxSession::load(encoder_path->string(), config.apply_to_session_builder({}));
  if (!encoder.ok()) return Error::ort(encoder.error());
  auto joint = common::OnnxSession::load(joint_path->string(), config.apply_to_session_builder({}));
  if (!joint.ok()) return Error::ort(joint.error());
  return ParakeetTDTModel(std::move(*encoder), std::move(*joint));
}

error::Result<ParakeetTDTModel::EncoderOutput> ParakeetTDTModel::encode(const audio::Features& features) const {
  const std::size_t frames = features.frames, bins = features.bins;
  // Features are stored one row per frame. Example with 3 frames and 2 bins: frame 1, bin 0 sits
  // at features index 2 and moves to signal index 0 * 3 + 1 = 1.
  std::vector<float> signal(frames * bins);  // bins x frames: frames along the last axis
  for (std::size_t t = 0; t < frames; ++t)
    for (std::size_t m = 0; m < bins; ++m) signal[m * frames + t] = features.values[t * bins + m];
  // The whole signal is declared valid: the length equals the frame count.
  const std::array<std::int64_t, 1> length = {static_cast<std::int64_t>(frames)};
  const std::array<common::InputTensor, 2> inputs = {
      common::InputTensor::float32("audio_signal", signal,
                                   {1, static_cast<std::int64_t>(bins), static_cast<std::int64_t>(frames)}),
      common::InputTensor::int64("length", length, {1})};
  const std::array<std::string, 2> names = {"outputs", "encoded_lengths"};
  auto outputs = encoder_.run(inputs, names);
  if (!outputs.ok()) return Error::ort(outputs.error());

  auto values = outputs->float32("outputs");
  if (!values.ok()) return Error::model("Failed to extract encoder output: " + values.error());
  auto lengths = outputs->int64("encoded_lengths");
  if (!lengths.ok()) return Error::model("Failed to extract encoder lengths: " + lengths.error());
  // The length output only has to hold a value; the frame count used afterwards comes from the
  // output shape.
  if (lengths->empty()) return Error::model("Failed to extract encoder lengths: the output holds no value");
  auto info = outputs->info("outputs");
  if (!info.ok()) return Error::model("Failed to extract encoder output: " + info.error());
  if (info->shape.size() != 3) return Error::model("Expected 3D encoder output, got shape: " + shape_text(info->shape));

  EncoderOutput encoded;
  // The output shape is read as [batch, channels, frames]; only channels and frames are kept.
  encoded.channels = static_cast<std::size_t>(info->shape[1]);
  encoded.frames = static_cast<std::size_t>(info->shape[2]);
  if (values->size() < encoded.channels * encoded.frames)
    return Error::model("Failed to create encoder array: " + std::to_string(values->size()) + " values for shape " +
                        shape_text(info->shape));
  // Batch 0 comes first in row-major order, so truncating to channels * frames values drops any
  // further batch entries.
  values->resize(encoded.channels * encoded.frames);  // batch 0 only
  encoded.values = std::move(*values);
  return encoded;
}

error::Result<JointOutput> ParakeetTDTModel::run_joint(std::span<const float> frame, std::int32_t last,
                                                       const DecoderState& state_1, const DecoderState& state_2) const {
  // The previous token goes in as a one-element target sequence whose length is 1.
  const std::array<std::int32_t, 1> targets = {last};
  const std::array<std::int32_t, 1> target_length = {1};
  const std::array<common::InputTensor, 5> inputs = {
      common::InputTensor::float32("encoder_outputs", frame, {1, static_cast<std::int64_t>(frame.size()), 1}),
      common::InputTensor::int32("targets", targets, {1, 1}),
      common::InputTensor::int32("target_length", target_length, {1}),
      common::InputTensor::float32("input_states_1", state_1.values, state_1.shape),
      common::InputTensor::float32("input_states_2", state_2.values, state_2.shape)};
  const std::array<std::string, 3> names = {"outputs", "output_states_1", "output_states_2"};
  auto outputs = decoder_joint_.run(inputs, names);
  if (!outputs.ok()) return Error::ort(outputs.error());
  auto scores = outputs->float32("outputs");
  if (!scores.ok()) return Error::model("Failed to extract logits: " + scores.error());
  JointOutput output;
  output.scores = std::move(*scores);
  // A failed state read is stored rather than returned, so a blank step still succeeds;
  // greedy_decode looks at the states only when it emits.
  output.state_1 = read_state(*outputs, "output_states_1");
  output.state_2 = read_state(*outputs, "output_states_2");
  return output;
}

error::Result<TdtDecoding> ParakeetTDTModel::forward(const audio::Features& features) const {
  auto encoded = encode(features);
  if (!encoded.ok()) return encoded.error();
  const EncoderOutput& enc = *encoded;
  // One column buffer is reused for every step; run_joint reads it before the next step overwrites
  // it.
  std::vector<float> column(enc.channels);
  return greedy_decode(enc.frames,
                       [&](std::size_t t, std::int32_t last, const DecoderState& s1,
                           const DecoderState& s2) -> error::Result<JointOutput> {
                         // Gathers column t from the channels-by-frames block: channel d of frame
                         // t is at index d * frames + t.
                         for (std::size_t d = 0; d < enc.channels; ++d) column[d] = enc.values[d * enc.frames + t];
                         return run_joint(column, last, s1, s2);
                       });
}

}  // namespace talvex::model_tdt
