/*
 * Runs an ONNX decoder session over chunks of tokens while keeping its key/value cache between
 * runs. `load` creates the session, from the rewritten bytes when `rewritten_model` manages it,
 * discovers the ports and sizes the cache. The cache works in one of two layouts: it grows, with
 * each run's present outputs becoming the next run's past inputs, or it is one fixed buffer per
 * key and value bound through IoBinding as both past and present. `feed` runs one chunk and
 * returns the last position's logits, while `truncate` and `clear` shorten or empty the cache.
 */
#include "llm/engine/onnx_decoder.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "common/log.hpp"
#include "common/onnx_api.hpp"
#include "common/onnx_env.hpp"
#include "llm/engine/cache_budget.hpp"
#include "llm/engine/half_float.hpp"
#include "llm/engine/last_position_logits.hpp"
#include "llm/engine/onnx_model_io.hpp"
#include "llm/engine/thread_plan.hpp"

namespace llm_engine::onnx {
namespace {

// Ceiling on the shared layout's cache, whatever the folder asks for.
constexpr double kMaxSharedCacheBytes = 4.0 * 1024 * 1024 * 1024;
// A larger file (weights held inside) is run as it stands rather than read twice.
constexpr std::uintmax_t kMaxRewrittenModelBytes = 256u << 20;

// The model's bytes with logits for the last position only, when the file is small
// enough to read and its output path is one the rewrite knows.
std::optional<std::string> rewritten_model(const std::filesystem::path& file) {
  // Any size error or a large file answers nullopt, and `load` opens the file from disk unchanged.
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec || size > kMaxRewrittenModelBytes) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  if (!(bytes << in.rdbuf())) return std::nullopt;
  // The rewrite returns its own string, so the stream's view need only live for the call.
  return last_position_logits(bytes.view());
}

// One run's inputs besides the cache, over buffers that live as long as it does.
struct StepInputs {
  // The tensors built below wrap these members' storage without copying, so the object must
  // outlive the run.
  std::vector<std::int64_t> ids, mask, positions;
  std::int32_t seqlens_k = 0;
  std::int32_t total = 0;
  bool has_past = false;
  std::vector<const char*> names;
  std::vector<Ort::Value> values;

  // E.g. with 10 positions cached and 4 tokens: total 14, a mask of 14 ones, positions 10 to 13,
  // seqlens_k 13.
  StepInputs(const ModelIo& io, const Ort::MemoryInfo& memory, std::span<const std::int64_t> tokens, int cached)
      : ids(tokens.begin(), tokens.end()),
        total(cached + static_cast<std::int32_t>(tokens.size())),
        has_past(cached > 0) {
    const auto count = static_cast<std::int64_t>(tokens.size());
    seqlens_k = total - 1;
    const std::int64_t ids_shape[] = {1, count};
    const std::int64_t mask_shape[] = {1, total};
    const std::int64_t one[] = {1};
    add("input_ids", Ort::Value::CreateTensor<std::int64_t>(memory, ids.data(), ids.size(), ids_shape, 2));
    if (io.has_attention_mask) {
      mask.assign(static_cast<std::size_t>(total), 1);
      add("attention_mask", Ort::Value::CreateTensor<std::int64_t>(memory, mask.data(), mask.size(), mask_shape, 2));
    }
    if (io.has_position_ids) {
      // Positions continue after those already cached.
      for (std::int64_t i = 0; i < count; ++i) positions.push_back(cached + i);
      add("position_ids",
          Ort::Value::CreateTensor<std::int64_t>(memory, positions.data(), positions.size(), ids_shape, 2));
    }
    // `has_past` tells the model whether to take its cache branch; false on the first chunk.
    if (io.has_use_cache_branch) add("use_cache_branch", Ort::Value::CreateTensor<bool>(memory, &has_past, 1, one, 1));
    if (io.has_seqlens_k) add("seqlens_k", Ort::Value::CreateTensor<std::int32_t>(memory, &seqlens_k, 1, one, 1));
    if (io.has_total_sequence_length)
      add("total_sequence_length",
          Ort::Value::CreateTensor<std::int32_t>(memory, &total, 1, one, io.total_sequence_length_rank));
  }
  // Tensors point at this object's own members, so a copy would point back at the original.
  StepInputs(const StepInputs&) = delete;
  StepInputs& operator=(const StepInputs&) = delete;

 private:
  // Keeps names and values at matching indexes, as Run and BindInput expect.
  void add(const char* name, Ort::Value value) {
    names.push_back(name);
    values.push_back(std::move(value));
  }
};

}  // namespace

struct OnnxDecoder::Impl {
  Ort::Session session{nullptr};
  ModelIo io;
  Ort::AllocatorWithDefaultOptions allocator;
  Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  // Per layer: key then value, each [1, kv_heads, length, head_size]: `cached`
  // positions long while the cache grows, `shared_length` long when shared.
  std::vector<Ort::Value> cache;
  // Positions held in the cache; in the shared layout, rows past it are stale.
  int cached = 0;
  int shared_length = 0;  // 0: the cache grows
  int memory_length = 0;  // the context the machine's memory allows
  Ort::IoBinding binding{nullptr};
  std::vector<const char*> past_names;
  std::vector<const char*> output_names;

  // Bytes per cache element: 2 for float16, 4 otherwise.
  std::size_t element_size() const { return io.cache_type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16 ? 2 : 4; }

  // Length 0 gives an empty tensor, the past of a fresh conversation.
  Ort::Value empty_cache_tensor(int length) {
    const std::int64_t shape[] = {1, io.kv_heads, length, io.head_size};
    return Ort::Value::CreateTensor(allocator, shape, 4, io.cache_type);
  }

  // In the shared layout the bound buffers are kept and only the count returns to 0.
  void reset_cache() {
    cached = 0;
    if (shared_length > 0) return;
    cache.clear();
    for (std::size_t i = 0; i < 2 * io.layers.size(); ++i) cache.push_back(empty_cache_tensor(0));
  }

  // Index i in `past_names` and `cache` pairs with `output_names[i + 1]`, as index 0 is the
  // logits. The pointers refer to strings in `io`, which must stay unchanged afterwards.
  void name_ports() {
    output_names = {"logits"};
    for (const LayerNames& layer : io.layers) {
      past_names.push_back(layer.past_key.c_str());
      past_names.push_back(layer.past_value.c_str());
      output_names.push_back(layer.present_key.c_str());
      output_names.push_back(layer.present_value.c_str());
    }
  }

  // E.g. 32 layers, 8 heads, head size 128, float16: 2·32·8·128·2 = 131072 bytes (128 KiB) per
  // position.
  double bytes_per_position() const {
    return 2.0 * static_cast<double>(io.layers.size()) * io.kv_heads * io.head_size *
           static_cast<double>(element_size());
  }

  // The context length, or less where the machine cannot hold its cache.
  int context_within_memory(int wanted) const {
    const auto available = available_memory();
    // When free memory is unknown the wanted length is kept.
    if (!available) return wanted;
    const int length = positions_within(wanted, bytes_per_position(), *available);
    if (length < wanted)
      common::log::warning("LLM engine: a context of " + std::to_string(wanted) + " positions would take " +
                           std::to_string(static_cast<long long>(wanted * bytes_per_position() / (1 << 20))) +
                           " MiB of key/value cache, more than half of the " +
                           std::to_string(*available >> 20) + " MiB available; the context is " +
                           std::to_string(length) + " positions");
    return length;
  }

  // The buffer length of the shared layout (what the folder asks for, refused above
  // 4 GiB, then within the machine's memory); a message when it cannot be had.
  common::Result<int> shared_buffer_length(const EngineConfig& config) const {
    // E.g. a buffer maximum of 4096 and a context of 8192 give 4096 positions, 512 MiB at 128 KiB
    // each.
    const int length = std::min(config.kv_buffer.max_length, config.context_length);
    const double bytes = bytes_per_position() * length;
    if (io.kv_heads <= 0 || io.head_size <= 0 || bytes > kMaxSharedCacheBytes)
      return common::fail("a key/value cache of " + std::to_string(length) + " positions would take " +
                          std::to_string(static_cast<long long>(bytes / (1024 * 1024))) +
                          " MiB, more than the 4096 MiB allowed");
    // The buffer is further limited to what memory allows.
    return std::min(length, memory_length);
  }

  // Each layer's key and value, bound once as both its past and its present.
  void bind_shared_cache(int length) {
    shared_length = length;
    cache.clear();
    for (std::size_t i = 0; i < 2 * io.layers.size(); ++i) cache.push_back(empty_cache_tensor(length));
    // A fresh binding per session; past and present of each layer share one tensor so runs write
    // in place.
    binding = Ort::IoBinding(session);
    binding.BindOutput("logits", memory);
    for (std::size_t i = 0; i < cache.size(); ++i) {
      binding.BindInput(past_names[i], cache[i]);
      binding.BindOutput(output_names[i + 1], cache[i]);
    }
  }

  // Logits are [1, rows, vocab]; with 128 rows and a vocabulary of 32000 the last row starts at
  // 127·32000. After the rewrite there is one row and offset 0.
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
    StepInputs step(io, memory, tokens, cached);
    // The shared layout runs through the binding instead.
    if (shared_length > 0) return run_shared(step, logits);
    std::vector<const char*> names = step.names;
    names.insert(names.end(), past_names.begin(), past_names.end());
    std::vector<Ort::Value> inputs = std::move(step.values);
    // The cache is moved into the inputs and cleared before Run, so after a failed run it is empty
    // and `feed` rebuilds it.
    for (Ort::Value& past : cache) inputs.push_back(std::move(past));
    cache.clear();
    auto outputs = session.Run(Ort::RunOptions{nullptr}, names.data(), inputs.data(), inputs.size(),
                               output_names.data(), output_names.size());
    last_logits(outputs[0], logits);
    // Presents follow logits in the same order as `past_names`, so they become the next run's
    // pasts.
    for (std::size_t i = 1; i < outputs.size(); ++i) cache.push_back(std::move(outputs[i]));
    cached = step.total;
  }

  void run_shared(const StepInputs& step, std::vector<float>& logits) {
    // Step inputs are new buffers each run and are bound again.
    for (std::size_t i = 0; i < step.names.size(); ++i) binding.BindInput(step.names[i], step.values[i]);
    // Bound afresh each run: a filled output would have to keep its shape.
    binding.BindOutput("logits", memory);
    session.Run(Ort::RunOptions{nullptr}, binding);
    const auto outputs = binding.GetOutputValues();
    last_logits(outputs.at(0), logits);
    cached = step.total;
  }

  // A copy of the first `keep` positions of each head.
  Ort::Value head_prefix(const Ort::Value& full, int keep) {
    Ort::Value kept = empty_cache_tensor(keep);
    const std::size_t row = static_cast<std::size_t>(io.head_size) * element_size();
    const auto* from = static_cast<const char*>(full.GetTensorRawData());
    auto* to = static_cast<char*>(kept.GetTensorMutableRawData());
    // The source holds `cached` positions per head and the copy `keep`, so the two use different
    // head strides; this expects the growing layout with tensors exactly `cached` long.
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
  // Fails when the shared environment cannot be had; nothing is created.
  auto env = common::shared_onnx_env();
  if (!env) return env.failure();
  auto impl = std::make_unique<Impl>();
  try {
    Ort::SessionOptions options;
    const ThreadPlan threads = plan_threads_now(config.thread_num, config.thread_spinning);
    common::log::progress("LLM engine: " + std::to_string(threads.threads) + " thread" +
                          (threads.threads == 1 ? "" : "s") + ", spinning " + (threads.spinning ? "on" : "off"));
    options.SetIntraOpNumThreads(threads.threads);
    options.SetInterOpNumThreads(1);
    options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
    options.AddConfigEntry("session.intra_op.allow_spinning", threads.spinning ? "1" : "0");
    // A model read from bytes has no folder of its own, so the folder of external weight files is
    // named explicitly.
    if (const auto rewritten = rewritten_model(config.model_file)) {
      // Weights stored beside the model are found from its folder.
      const std::string folder = config.model_file.parent_path().string();
      options.AddConfigEntry("session.model_external_initializers_file_folder_path", folder.c_str());
      impl->session = Ort::Session(**env, rewritten->data(), rewritten->size(), options);
    } else {
      impl->session = Ort::Session(**env, config.model_file.c_str(), options);
    }
  } catch (const Ort::Exception& e) {
    return common::fail("Failed to load ONNX model " + config.model_file.string() + ": " + e.what());
  }
  const std::string unfit = "The model " + config.model_file.string() + " does not fit: ";
  try {
    auto io = discover_model_io(impl->session, config.io, config.kv, tokenizer_ids);
    if (!io) return common::fail(unfit + io.error());
    impl->io = std::move(io).value();
    impl->name_ports();
    // The shared layout's length is checked against memory first, then capped by it in
    // `shared_buffer_length`.
    impl->memory_length = impl->context_within_memory(
        config.kv_buffer.shared ? std::min(config.kv_buffer.max_length, config.context_length) : config.context_length);
    if (config.kv_buffer.shared) {
      auto length = impl->shared_buffer_length(config);
      if (!length) return common::fail(unfit + length.error());
      impl->bind_shared_cache(*length);
    }
    // After binding, this keeps the shared buffers and only zeroes the count; otherwise it builds
    // empty pasts.
    impl->reset_cache();
  } catch (const Ort::Exception& e) {
    return common::fail("Failed to read the inputs and outputs of " + config.model_file.string() + ": " + e.what());
  }
  return std::unique_ptr<OnnxDecoder>(new OnnxDecoder(std::move(impl)));
}

common::Status OnnxDecoder::feed(std::span<const std::int64_t> tokens, std::vector<float>& logits) {
  if (tokens.empty()) return common::fail("Failed to run the language model: no tokens to feed");
  // E.g. capacity 2048 with 2000 cached refuses a chunk of 64 tokens before anything runs.
  if (tokens.size() > static_cast<std::size_t>(capacity() - impl_->cached))
    return common::fail("Failed to run the language model: " + std::to_string(impl_->cached + tokens.size()) +
                        " positions do not fit the cache of " + std::to_string(capacity()));
  try {
    impl_->run(tokens, logits);
    return {};
  } catch (const Ort::Exception& e) {
    // A failed run may have emptied the cache, so the conversation restarts from nothing.
    clear();
    return common::fail(std::string("Failed to run the language model: ") + e.what());
  }
}

int OnnxDecoder::cached() const { return impl_->cached; }

int OnnxDecoder::capacity() const {
  // The shared buffer's length, or else the length memory allows.
  return impl_->shared_length > 0 ? impl_->shared_length : impl_->memory_length;
}

// Keeps the first `keep` positions: 0 or less empties the cache, and at least the cached count
// changes nothing.
void OnnxDecoder::truncate(int keep) {
  if (keep <= 0) {
    clear();
    return;
  }
  if (keep >= impl_->cached) return;
  // The shared buffer keeps its rows; the next run overwrites those past `keep`.
  if (impl_->shared_length > 0) {
    impl_->cached = keep;
    return;
  }
  try {
    // Each tensor is replaced by a shorter copy; if allocation fails the whole cache is cleared,
    // so layers never differ in length.
    for (Ort::Value& tensor : impl_->cache) tensor = impl_->head_prefix(tensor, keep);
    impl_->cached = keep;
  } catch (const Ort::Exception&) {
    clear();
  }
}

void OnnxDecoder::clear() {
  try {
    // Building empty tensors may fail for lack of memory.
    impl_->reset_cache();
  } catch (const Ort::Exception&) {
    // Without memory for empty tensors the next run fails and says why.
    impl_->cache.clear();
    impl_->cached = 0;
  }
}

// The vocabulary size found when the model's ports were read.
std::int64_t OnnxDecoder::vocab_size() const { return impl_->io.vocab_size; }

}  // namespace llm_engine::onnx
