/*
 * Times a plain ONNX Runtime generation loop over one model: loading, a prefill of the prompt in
 * chunks, then greedy decoding with one token per run. Loop owns the session and the key/value
 * cache. Its constructor builds an empty past tensor for each past input and names the matching
 * present output. run feeds the new tokens, with mask and positions, after the cached length and
 * swaps the presents in as the next past. argmax reads the last row of the latest logits, so it
 * needs at least one run first. run_plain_onnx_loop calls these in that order and records wall and
 * CPU times.
 */
#include "bench/llm_engine/plain_onnx_loop.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/machine_state.hpp"
#include "common/onnx_api.hpp"
#include "common/onnx_env.hpp"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kThreads = 4;
constexpr int kChunk = 128;
constexpr std::int64_t kPromptId = 1;  // any id below the vocabulary times the same
const std::string kPast = "past_key_values.";
const std::string kPresent = "present.";

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

class Loop {
 public:
  // Inputs are walked in the session's order, so past_ and the present names after "logits" in
  // output_names_ line up with the past inputs. Any input other than the three token inputs and
  // the past ones makes construction throw.
  Loop(Ort::Env& env, const std::filesystem::path& model) {
    Ort::SessionOptions options;
    options.SetIntraOpNumThreads(kThreads);
    options.SetInterOpNumThreads(1);
    options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
    options.AddConfigEntry("session.intra_op.allow_spinning", "1");
    session_ = Ort::Session(env, model.c_str(), options);
    output_names_.push_back("logits");
    for (std::size_t i = 0; i < session_.GetInputCount(); ++i) {
      std::string name = session_.GetInputNameAllocated(i, allocator_).get();
      if (name.starts_with(kPast)) {
        // An empty past: [batch, kv_heads, 0, head_size].
        const auto info = session_.GetInputTypeInfo(i);
        const auto tensor = info.GetTensorTypeAndShapeInfo();
        auto shape = tensor.GetShape();
        if (shape.size() != 4)
          throw Ort::Exception("the past input \"" + name + "\" is not of rank 4", ORT_INVALID_ARGUMENT);
        // Batch becomes 1 and the sequence length 0, whatever the model declares there; the other
        // two dimensions keep their declared values.
        shape[0] = 1;
        shape[2] = 0;
        past_.push_back(Ort::Value::CreateTensor(allocator_, shape.data(), shape.size(), tensor.GetElementType()));
        // For example, past_key_values.0.key pairs with the output present.0.key.
        output_names_.push_back(kPresent + name.substr(kPast.size()));
      } else if (name != "input_ids" && name != "attention_mask" && name != "position_ids") {
        throw Ort::Exception("the model's input \"" + name + "\" is not one this loop feeds", ORT_INVALID_ARGUMENT);
      }
      input_names_.push_back(std::move(name));
    }
  }

  // One run over `tokens` after the cached ones; its present becomes the next run's past.
  void run(const std::vector<std::int64_t>& tokens) {
    // Example: with 128 tokens cached and one new token, total is 129. ids holds the one token,
    // mask holds 129 ones, and positions holds the single value 128.
    const auto count = static_cast<std::int64_t>(tokens.size());
    const std::int64_t total = cached_ + count;
    std::vector<std::int64_t> ids = tokens, mask(static_cast<std::size_t>(total), 1), positions;
    for (std::int64_t i = 0; i < count; ++i) positions.push_back(cached_ + i);
    const std::int64_t ids_shape[] = {1, count};
    const std::int64_t mask_shape[] = {1, total};
    std::vector<Ort::Value> inputs;
    std::vector<const char*> input_names, output_names;
    std::size_t next_past = 0;
    for (const std::string& name : input_names_) {
      input_names.push_back(name.c_str());
      // These tensors wrap the local vectors' storage, so the vectors must stay alive until Run
      // returns; they do, because all of them end with this call.
      if (name == "input_ids")
        inputs.push_back(Ort::Value::CreateTensor<std::int64_t>(memory_, ids.data(), ids.size(), ids_shape, 2));
      else if (name == "attention_mask")
        inputs.push_back(Ort::Value::CreateTensor<std::int64_t>(memory_, mask.data(), mask.size(), mask_shape, 2));
      else if (name == "position_ids")
        inputs.push_back(
            Ort::Value::CreateTensor<std::int64_t>(memory_, positions.data(), positions.size(), ids_shape, 2));
      else
        inputs.push_back(std::move(past_[next_past++]));
    }
    for (const std::string& name : output_names_) output_names.push_back(name.c_str());
    auto outputs = session_.Run(Ort::RunOptions{nullptr}, input_names.data(), inputs.data(), inputs.size(),
                                output_names.data(), output_names.size());
    // outputs[0] is the logits because "logits" is first in output_names_; the remaining outputs
    // follow past_'s order.
    logits_ = std::move(outputs[0]);
    for (std::size_t i = 1; i < outputs.size(); ++i) past_[i - 1] = std::move(outputs[i]);
    cached_ = total;
  }

  // Logits are [batch, sequence, vocab], and only the last position's row is scanned. After a
  // 128-token chunk that row starts at 127 * vocab. Ties go to the lowest id, since max_element
  // returns the first maximum.
  std::int64_t argmax() const {
    const auto shape = logits_.GetTensorTypeAndShapeInfo().GetShape();
    const std::int64_t vocab = shape.at(2);
    const float* last = logits_.GetTensorData<float>() + (shape.at(1) - 1) * vocab;
    return std::max_element(last, last + vocab) - last;
  }

 private:
  Ort::Session session_{nullptr};
  Ort::AllocatorWithDefaultOptions allocator_;
  Ort::MemoryInfo memory_ = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  std::vector<std::string> input_names_, output_names_;
  std::vector<Ort::Value> past_;  // in the order of the past inputs, each the last run's present
  Ort::Value logits_{nullptr};
  std::int64_t cached_ = 0;
};

}  // namespace

common::Result<LoopTimes> run_plain_onnx_loop(const std::filesystem::path& model, int prompt_tokens,
                                              int answer_tokens) {
  LoopTimes times;
  const auto load_start = Clock::now();
  // Load time includes getting the shared environment as well as opening the session.
  auto env = common::shared_onnx_env();
  if (!env) return env.failure();
  try {
    Loop loop(**env, model);
    times.load_s = seconds_since(load_start);
    const auto prefill_start = Clock::now();
    const double cpu_start = cpu_seconds();
    // For example, 300 prompt tokens run as chunks of 128, 128 and 44, each run after the cache of
    // the earlier ones.
    for (int at = 0; at < prompt_tokens; at += kChunk)
      loop.run(std::vector<std::int64_t>(static_cast<std::size_t>(std::min(kChunk, prompt_tokens - at)), kPromptId));
    times.prefill_s = seconds_since(prefill_start);
    // The first answer token comes from the prefill's logits without a run of its own, so
    // answer_tokens - 1 runs follow, and the last run's logits are never read.
    for (int answered = 1; answered < answer_tokens; ++answered) {
      const std::int64_t token = loop.argmax();
      const auto step_start = Clock::now();
      loop.run({token});
      // decode_s leaves out each argmax, while run_s, measured from the prefill start, includes
      // it.
      times.decode_s += seconds_since(step_start);
    }
    times.run_cpu_s = cpu_seconds() - cpu_start;
    times.run_s = seconds_since(prefill_start);
  } catch (const Ort::Exception& e) {
    return common::fail("Failed to run the plain ONNX Runtime loop on " + model.string() + ": " + e.what());
  }
  return times;
}

}  // namespace bench
