#include "llm/engine/onnx_decoder.hpp"

#include <algorithm>
#include <cstring>

#include "common/onnx_api.hpp"
#include "common/onnx_env.hpp"
#include "llm/engine/half_float.hpp"
#include "llm/engine/onnx_model_io.hpp"

namespace llm_engine::onnx {

struct OnnxDecoder::Impl {
  Ort::Session session{nullptr};
  ModelIo io;
  Ort::AllocatorWithDefaultOptions allocator;
  Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  // Per layer: key then value, each [1, kv_heads, cached, head_size].
  std::vector<Ort::Value> cache;
  int cached = 0;
  std::vector<const char*> input_names;
  std::vector<const char*> output_names;

  std::size_t element_size() const { return io.cache_type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16 ? 2 : 4; }

  Ort::Value empty_cache_tensor(int length) {
    const std::int64_t shape[] = {1, io.kv_heads, length, io.head_size};
    return Ort::Value::CreateTensor(allocator, shape, 4, io.cache_type);
  }

  void reset_cache() {
    cache.clear();
    for (std::size_t i = 0; i < 2 * io.layers.size(); ++i) cache.push_back(empty_cache_tensor(0));
    cached = 0;
  }

  void name_ports() {
    input_names = {"input_ids", "attention_mask"};
    if (io.has_position_ids) input_names.push_back("position_ids");
    if (io.has_use_cache_branch) input_names.push_back("use_cache_branch");
    output_names = {"logits"};
    for (const LayerNames& layer : io.layers) {
      input_names.push_back(layer.past_key.c_str());
      input_names.push_back(layer.past_value.c_str());
      output_names.push_back(layer.present_key.c_str());
      output_names.push_back(layer.present_value.c_str());
    }
  }

  void last_logits(const Ort::Value& logits, std::vector<float>& out) const {
    const auto shape = logits.GetTensorTypeAndShapeInfo().GetShape();
    const auto vocab = static_cast<std::size_t>(shape.at(2));
    const auto rows = static_cast<std::size_t>(shape.at(1));
    out.resize(vocab);
    const std::size_t offset = (rows - 1) * vocab;
    if (io.logits_type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16) {
      const auto* data = static_cast<const std::uint16_t*>(logits.GetTensorRawData()) + offset;
      for (std::size_t i = 0; i < vocab; ++i) out[i] = half_to_float(data[i]);
    } else {
      const auto* data = static_cast<const float*>(logits.GetTensorRawData()) + offset;
      std::copy(data, data + vocab, out.begin());
    }
  }

  void run(std::span<const std::int64_t> tokens, std::vector<float>& logits) {
    const auto count = static_cast<std::int64_t>(tokens.size());
    const std::int64_t total = cached + count;
    std::vector<std::int64_t> ids(tokens.begin(), tokens.end());
    std::vector<std::int64_t> mask(static_cast<std::size_t>(total), 1);
    std::vector<std::int64_t> positions(tokens.size());
    for (std::int64_t i = 0; i < count; ++i) positions[static_cast<std::size_t>(i)] = cached + i;
    bool has_past = cached > 0;
    const std::int64_t ids_shape[] = {1, count};
    const std::int64_t mask_shape[] = {1, total};
    const std::int64_t flag_shape[] = {1};
    std::vector<Ort::Value> inputs;
    inputs.push_back(Ort::Value::CreateTensor<std::int64_t>(memory, ids.data(), ids.size(), ids_shape, 2));
    inputs.push_back(Ort::Value::CreateTensor<std::int64_t>(memory, mask.data(), mask.size(), mask_shape, 2));
    if (io.has_position_ids)
      inputs.push_back(
          Ort::Value::CreateTensor<std::int64_t>(memory, positions.data(), positions.size(), ids_shape, 2));
    if (io.has_use_cache_branch) inputs.push_back(Ort::Value::CreateTensor<bool>(memory, &has_past, 1, flag_shape, 1));
    for (Ort::Value& past : cache) inputs.push_back(std::move(past));
    cache.clear();
    auto outputs = session.Run(Ort::RunOptions{nullptr}, input_names.data(), inputs.data(), inputs.size(),
                               output_names.data(), output_names.size());
    last_logits(outputs[0], logits);
    for (std::size_t i = 1; i < outputs.size(); ++i) cache.push_back(std::move(outputs[i]));
    cached = static_cast<int>(total);
  }

  // A copy of the first `keep` positions of each head.
  Ort::Value head_prefix(const Ort::Value& full, int keep) {
    Ort::Value kept = empty_cache_tensor(keep);
    const std::size_t row = static_cast<std::size_t>(io.head_size) * element_size();
    const auto* from = static_cast<const char*>(full.GetTensorRawData());
    auto* to = static_cast<char*>(kept.GetTensorMutableRawData());
    for (int head = 0; head < io.kv_heads; ++head)
      std::memcpy(to + static_cast<std::size_t>(head) * keep * row,
                  from + static_cast<std::size_t>(head) * cached * row, static_cast<std::size_t>(keep) * row);
    return kept;
  }
};

OnnxDecoder::OnnxDecoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
OnnxDecoder::~OnnxDecoder() = default;

common::Result<std::unique_ptr<OnnxDecoder>> OnnxDecoder::load(const EngineConfig& config,
                                                               std::uint32_t tokenizer_ids) {
  auto env = common::shared_onnx_env();
  if (!env) return env.failure();
  auto impl = std::make_unique<Impl>();
  try {
    Ort::SessionOptions options;
    options.SetIntraOpNumThreads(config.thread_num);
    options.SetInterOpNumThreads(1);
    options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
    // Spinning workers roughly double decode speed on a small model (the gaps between
    // its many short operators are shorter than a wake-up); off leaves the cores idle.
    options.AddConfigEntry("session.intra_op.allow_spinning", config.thread_spinning ? "1" : "0");
    impl->session = Ort::Session(**env, config.model_file.c_str(), options);
  } catch (const Ort::Exception& e) {
    return common::fail("Failed to load ONNX model " + config.model_file.string() + ": " + e.what());
  }
  try {
    auto io = discover_model_io(impl->session, config.io, config.kv, tokenizer_ids);
    if (!io) return common::fail("The model " + config.model_file.string() + " does not fit: " + io.error());
    impl->io = std::move(io).value();
    impl->name_ports();
    impl->reset_cache();
  } catch (const Ort::Exception& e) {
    return common::fail("Failed to read the inputs and outputs of " + config.model_file.string() + ": " + e.what());
  }
  return std::unique_ptr<OnnxDecoder>(new OnnxDecoder(std::move(impl)));
}

common::Status OnnxDecoder::feed(std::span<const std::int64_t> tokens, std::vector<float>& logits) {
  if (tokens.empty()) return common::fail("Failed to run the language model: no tokens to feed");
  try {
    impl_->run(tokens, logits);
    return {};
  } catch (const Ort::Exception& e) {
    clear();
    return common::fail(std::string("Failed to run the language model: ") + e.what());
  }
}

int OnnxDecoder::cached() const { return impl_->cached; }

void OnnxDecoder::truncate(int keep) {
  if (keep <= 0) {
    clear();
    return;
  }
  if (keep >= impl_->cached) return;
  try {
    for (Ort::Value& tensor : impl_->cache) tensor = impl_->head_prefix(tensor, keep);
    impl_->cached = keep;
  } catch (const Ort::Exception&) {
    clear();
  }
}

void OnnxDecoder::clear() {
  try {
    impl_->reset_cache();
  } catch (const Ort::Exception&) {
    // Without memory for empty tensors the next run fails and says why.
    impl_->cache.clear();
    impl_->cached = 0;
  }
}

std::int64_t OnnxDecoder::vocab_size() const { return impl_->io.vocab_size; }

}  // namespace llm_engine::onnx
