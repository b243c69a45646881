/*
 * Turns a parsed config.json into an EngineConfig, with genai_config.json applied on top, and
 * merges runtime settings text. read_engine_config chooses the export layout or the own layout.
 * Each layout fills paths and sizes, and a generation_config.json may add stop ids and sampling;
 * in the own layout, config.json's settings apply last and override it. Every reader leaves its
 * target alone when the key is absent or null, and fails naming the key on a wrong type or range.
 * Each braced list runs all its reads before the loop checks them, so values may already be
 * written when the first failure in list order is returned.
 */
#include "llm/engine/onnx_engine_config.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <limits>

#include "common/json_bounds.hpp"

namespace llm_engine::onnx {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kQwenSystemPrompt = "You are Qwen, created by Alibaba Cloud. You are a helpful assistant.";
constexpr int kDefaultContext = 8192;  // when config.json names no max_position_embeddings
// A settings file far beyond any real one is refused before it is parsed.
constexpr std::uintmax_t kMaxConfigFileBytes = 4u << 20;

// The one failure shape every reader returns for a bad value: the key and what it must be.
common::Status wrong(const std::string& key, const char* expected) {
  return common::fail("config key \"" + key + "\" must be " + expected);
}

// The value must be an integer from minimum to INT_MAX. It is compared as int64 before narrowing,
// so 3000000000 fails instead of wrapping, and a float such as 2.0 fails as not an integer.
common::Status read_int(const json& object, const std::string& key, int minimum, int& out) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_number_integer() || it->get<std::int64_t>() < minimum ||
      it->get<std::int64_t>() > std::numeric_limits<int>::max())
    return wrong(key, minimum > 0 ? "a whole number of at least 1" : "a whole number of at least 0");
  out = it->get<int>();
  return {};
}

// Sets the optional only when the key holds an integer of at least 1; absent or null keeps a value
// set earlier instead of clearing it.
common::Status read_optional_int(const json& object, const std::string& key, std::optional<int>& out) {
  int value = 0;
  if (!object.contains(key) || object.at(key).is_null()) return {};
  if (auto read = read_int(object, key, 1, value); !read) return read;
  out = value;
  return {};
}

// Accepts any JSON number, integer or floating, of at least 0; negatives fail.
common::Status read_double(const json& object, const std::string& key, double& out) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_number() || it->get<double>() < 0.0) return wrong(key, "a number of at least 0");
  out = it->get<double>();
  return {};
}

common::Status read_bool(const json& object, const std::string& key, bool& out) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_boolean()) return wrong(key, "true or false");
  out = it->get<bool>();
  return {};
}

// Same pattern as read_optional_int: absent or null keeps the earlier value.
common::Status read_optional_bool(const json& object, const std::string& key, std::optional<bool>& out) {
  bool value = false;
  if (!object.contains(key) || object.at(key).is_null()) return {};
  if (auto read = read_bool(object, key, value); !read) return read;
  out = value;
  return {};
}

common::Status read_string(const json& object, const std::string& key, std::string& out) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_string()) return wrong(key, "a text");
  out = it->get<std::string>();
  return {};
}

// An id or a list of ids ("eos_token_id" may be either).
common::Status read_ids(const json& object, const std::string& key, std::vector<std::int32_t>& out) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  // A single id becomes a one-element array, so both forms pass through the same loop.
  const json list = it->is_array() ? *it : json::array({*it});
  std::vector<std::int32_t> ids;
  for (const json& id : list) {
    // Each id must be an integer from 0 to INT32_MAX.
    if (!id.is_number_integer() || id.get<std::int64_t>() < 0 || id.get<std::int64_t>() > INT32_MAX)
      return wrong(key, "a token id or a list of token ids");
    ids.push_back(id.get<std::int32_t>());
  }
  // Assigned only after every id passes, so a bad list keeps the previous ids; an empty array
  // clears them.
  out = std::move(ids);
  return {};
}

// The field readers only check types and non-negativity. The combined checks after them add that
// top_p is at most 1 and repetition_penalty is above 0, and they also cover fields left at their
// current value.
common::Status read_search(const json& search, SearchConfig& out) {
  if (!search.is_object()) return wrong("search", "an object");
  for (auto status :
       {read_bool(search, "do_sample", out.do_sample), read_double(search, "temperature", out.temperature),
        read_int(search, "top_k", 0, out.top_k), read_double(search, "top_p", out.top_p),
        read_double(search, "repetition_penalty", out.repetition_penalty),
        read_int(search, "repetition_penalty_window", 0, out.repetition_penalty_window)})
    if (!status) return status;
  if (out.top_p > 1.0) return wrong("top_p", "a number from 0 to 1");
  if (out.repetition_penalty <= 0.0) return wrong("repetition_penalty", "a number above 0");
  if (const auto seed = search.find("seed"); seed != search.end() && !seed->is_null()) {
    // Any unsigned 64-bit value or non-negative signed integer is taken; floats and negatives
    // fail.
    if (!seed->is_number_unsigned() && !(seed->is_number_integer() && seed->get<std::int64_t>() >= 0))
      return wrong("seed", "a whole number of at least 0");
    out.seed = seed->get<std::uint64_t>();
  }
  return {};
}

// The settings both config.json (our layout) and set_config may carry.
common::Status apply_settings(const json& object, EngineConfig& config) {
  for (auto status :
       {read_int(object, "context_length", 1, config.context_length),
        read_int(object, "max_new_tokens", 1, config.max_new_tokens),
        read_int(object, "prefill_chunk", 1, config.prefill_chunk),
        read_optional_int(object, "thread_num", config.thread_num),
        read_ids(object, "stop_token_ids", config.stop_token_ids),
        read_optional_bool(object, "thread_spinning", config.thread_spinning),
        read_bool(object, "reuse_kv", config.reuse_kv)})
    if (!status) return status;
  // The only key where null means something: it removes the system turn rather than being skipped.
  if (const auto it = object.find("system_prompt"); it != object.end()) {
    if (it->is_null()) {
      config.system_prompt.reset();
    } else if (it->is_string()) {
      config.system_prompt = it->get<std::string>();
    } else {
      return wrong("system_prompt", "a text or null");
    }
  }
  // Only the two names are accepted; absent or null keeps the current template.
  if (const auto it = object.find("chat_template"); it != object.end() && !it->is_null()) {
    if (*it == "chatml") {
      config.chat_template = ChatTemplate::chatml;
    } else if (*it == "none") {
      config.chat_template = ChatTemplate::none;
    } else {
      return wrong("chat_template", "\"chatml\" or \"none\"");
    }
  }
  // Read last; null is skipped and a non-object fails.
  if (const auto it = object.find("search"); it != object.end() && !it->is_null())
    return read_search(*it, config.search);
  return {};
}

// The file is opened before its size is checked, and a size that cannot be read skips the limit.
// Files over 4 MiB (4 << 20 bytes) fail unparsed. The non-throwing parse reports malformed text
// like a non-object top level, and nesting that is too deep fails as well.
common::Result<json> read_json_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return common::fail("cannot open " + path.string());
  std::error_code ec;
  if (const auto size = fs::file_size(path, ec); !ec && size > kMaxConfigFileBytes)
    return common::fail(path.string() + " is larger than " + std::to_string(kMaxConfigFileBytes >> 20) + " MiB");
  auto parsed = json::parse(in, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return common::fail(path.string() + " is not a JSON object");
  if (!common::json_depth_within(parsed)) return common::fail(path.string() + " is " + common::json_too_deep_text());
  return parsed;
}

// generation_config.json: stop ids and sampling as the common exports write them.
common::Status apply_generation_config(const fs::path& path, EngineConfig& config) {
  // eos_token_id here replaces the stop ids already set.
  auto generation = read_json_file(path);
  if (!generation) return generation.failure();
  if (auto ids = read_ids(*generation, "eos_token_id", config.stop_token_ids); !ids) return ids;
  json search = json::object();
  // Only these five keys are copied into a search object, so read_search checks them like a search
  // section; a missing key keeps the current value.
  for (const char* key : {"do_sample", "temperature", "top_k", "top_p", "repetition_penalty"})
    if (generation->contains(key)) search[key] = generation->at(key);
  return read_search(search, config.search);
}

// Optional expected sizes under "kv", each at least 1 when given; a non-object "kv" fails.
common::Status read_kv(const json& object, EngineConfig& config) {
  const auto it = object.find("kv");
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_object()) return wrong("kv", "an object");
  for (auto status : {read_optional_int(*it, "num_hidden_layers", config.kv.layers),
                      read_optional_int(*it, "num_key_value_heads", config.kv.kv_heads),
                      read_optional_int(*it, "head_size", config.kv.head_size),
                      read_optional_int(*it, "vocab_size", config.kv.vocab_size)})
    if (!status) return status;
  return {};
}

common::Status read_io(const json& object, IoNames& io) {
  const auto it = object.find("io");
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_object()) return wrong("io", "an object");
  for (auto status :
       {read_string(*it, "past_key", io.past_key), read_string(*it, "past_value", io.past_value),
        read_string(*it, "present_key", io.present_key), read_string(*it, "present_value", io.present_value)})
    if (!status) return status;
  // Checks all four templates, defaults included, after reading, so an override without %d fails.
  for (const std::string* name : {&io.past_key, &io.past_value, &io.present_key, &io.present_value})
    if (name->find("%d") == std::string::npos) return wrong("io", "an object of name templates holding \"%d\"");
  return {};
}

// Names resolve against the config folder, where an absolute name replaces the folder as
// filesystem path joining does. The generation file applies before apply_settings, so
// config.json's own stop ids and search override it.
common::Result<EngineConfig> read_own_layout(const fs::path& folder, const json& config) {
  EngineConfig out;
  std::string model_file = "model.onnx";
  std::string tokenizer_file = "tokenizer.json";
  std::string generation_file;
  for (auto status :
       {read_string(config, "model_file", model_file), read_string(config, "tokenizer_file", tokenizer_file),
        read_string(config, "generation_config_file", generation_file), read_kv(config, out), read_io(config, out.io)})
    if (!status) return status.failure();
  out.model_file = folder / model_file;
  out.tokenizer_file = folder / tokenizer_file;
  std::error_code ec;
  // Both the model and the tokenizer must be regular files.
  for (const fs::path* file : {&out.model_file, &out.tokenizer_file})
    if (!fs::is_regular_file(*file, ec)) return common::fail("no file " + file->string());
  if (!generation_file.empty())
    if (auto read = apply_generation_config(folder / generation_file, out); !read) return read.failure();
  if (auto applied = apply_settings(config, out); !applied) return applied.failure();
  return out;
}

// The preferred precision found in onnx/ (or beside config.json).
common::Result<fs::path> exported_model(const fs::path& folder) {
  static const char* const kPreference[] = {"model_q4.onnx", "model_int8.onnx", "model_quantized.onnx",
                                            "model_uint8.onnx", "model.onnx"};
  std::error_code ec;
  for (const fs::path& place : {folder / "onnx", folder})
    for (const char* name : kPreference)
      if (fs::is_regular_file(place / name, ec)) return place / name;
  return common::fail("no model file in " + (folder / "onnx").string() +
                      " (looked for model_q4.onnx, model_int8.onnx, model_quantized.onnx, model_uint8.onnx, "
                      "model.onnx)");
}

common::Result<EngineConfig> read_export_layout(const fs::path& folder, const json& config) {
  EngineConfig out;
  auto model = exported_model(folder);
  if (!model) return model.failure();
  out.model_file = *model;
  out.tokenizer_file = folder / "tokenizer.json";
  // heads and hidden only derive defaults below.
  int heads = 0;
  int hidden = 0;
  int positions = kDefaultContext;
  std::string model_type;
  for (auto status :
       {read_string(config, "model_type", model_type), read_optional_int(config, "num_hidden_layers", out.kv.layers),
        read_optional_int(config, "num_key_value_heads", out.kv.kv_heads),
        read_optional_int(config, "head_dim", out.kv.head_size),
        read_optional_int(config, "vocab_size", out.kv.vocab_size), read_int(config, "num_attention_heads", 0, heads),
        read_int(config, "hidden_size", 0, hidden), read_int(config, "max_position_embeddings", 1, positions),
        read_ids(config, "eos_token_id", out.stop_token_ids)})
    if (!status) return status.failure();
  // kv_heads falls back to the attention head count, and head_size to hidden_size / heads when it
  // divides exactly: 896 and 14 give 64.
  if (!out.kv.kv_heads && heads > 0) out.kv.kv_heads = heads;
  if (!out.kv.head_size && heads > 0 && hidden % heads == 0 && hidden > 0) out.kv.head_size = hidden / heads;
  // The model's own limit; the machine's memory may shorten it at load.
  out.context_length = std::min(positions, kMaxKvBufferLength);
  // A fixed system prompt is set only for this model type; other exports get no system turn.
  if (model_type == "qwen2") out.system_prompt = kQwenSystemPrompt;
  std::error_code ec;
  // Optional here: without the file the stop ids come from config.json's eos_token_id.
  if (fs::is_regular_file(folder / "generation_config.json", ec))
    if (auto read = apply_generation_config(folder / "generation_config.json", out); !read) return read.failure();
  return out;
}

// The object at `key`, or an empty one when the key is absent or null.
common::Result<json> section(const json& parent, const std::string& key) {
  const auto it = parent.find(key);
  if (it == parent.end() || it->is_null()) return json::object();
  if (!it->is_object()) return wrong(key, "an object").failure();
  return *it;
}

// Like read_int, but bounded by kMaxKvBufferLength (1 << 20, the 1048576 of the message).
common::Status read_buffer_length(const json& object, const std::string& key, int& out) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_number_integer() || it->get<std::int64_t>() < 1 || it->get<std::int64_t>() > kMaxKvBufferLength)
    return wrong(key, "a whole number from 1 to 1048576");
  out = it->get<int>();
  return {};
}

// A size genai_config.json names joins config.json's, which must not differ.
common::Status join_size(const char* what, const std::optional<int>& genai, std::optional<int>& config) {
  if (!genai) return {};
  // Equal sizes are accepted; 24 layers in config.json against 28 in genai_config.json fails
  // naming both.
  if (config && *config != *genai)
    return common::fail(std::string("config.json names ") + std::to_string(*config) + " " + what +
                        ", genai_config.json " + std::to_string(*genai));
  config = genai;
  return {};
}

// Missing sections read as empty objects, so every key there is optional. max_length falls back to
// model.context_length, and a shared buffer needs one of them. join_size writes config.kv as each
// size passes, while kv_buffer is assigned only after every check.
common::Status read_genai(const json& genai, EngineConfig& config) {
  auto search = section(genai, "search");
  if (!search) return search.failure();
  auto model = section(genai, "model");
  if (!model) return model.failure();
  auto decoder = section(*model, "decoder");
  if (!decoder) return decoder.failure();
  KvBufferLayout layout;
  int context = 0;
  KvExpectation sizes;
  for (auto status : {read_bool(*search, "past_present_share_buffer", layout.shared),
                      read_buffer_length(*search, "max_length", layout.max_length),
                      read_buffer_length(*model, "context_length", context),
                      read_optional_int(*model, "vocab_size", sizes.vocab_size),
                      read_optional_int(*decoder, "num_hidden_layers", sizes.layers),
                      read_optional_int(*decoder, "num_key_value_heads", sizes.kv_heads),
                      read_optional_int(*decoder, "head_size", sizes.head_size)})
    if (!status) return status;
  if (layout.max_length == 0) layout.max_length = context;
  if (layout.shared && layout.max_length == 0)
    return common::fail(
        "past_present_share_buffer needs \"search\": {\"max_length\"} or "
        "\"model\": {\"context_length\"}");
  for (auto status : {join_size("layers", sizes.layers, config.kv.layers),
                      join_size("key/value heads", sizes.kv_heads, config.kv.kv_heads),
                      join_size("as head size", sizes.head_size, config.kv.head_size),
                      join_size("vocabulary entries", sizes.vocab_size, config.kv.vocab_size)})
    if (!status) return status;
  config.kv_buffer = layout;
  return {};
}

// genai_config.json beside the model, else beside config.json; none leaves the layout as it is.
common::Status apply_genai_config(const fs::path& config_folder, EngineConfig& config) {
  std::error_code ec;
  // Beside the model file first, which in the export layout may be onnx/.
  fs::path path = config.model_file.parent_path() / "genai_config.json";
  if (!fs::is_regular_file(path, ec)) path = config_folder / "genai_config.json";
  if (!fs::is_regular_file(path, ec)) return {};
  auto genai = read_json_file(path);
  if (!genai) return genai.failure();
  if (auto read = read_genai(*genai, config); !read) return common::fail(path.string() + ": " + read.error());
  return {};
}

}  // namespace

// An object with model_type and no engine key uses the export layout; any engine key, whatever its
// value, chooses the own layout. Either result has genai_config.json applied, and any failure is
// prefixed with the config path.
common::Result<EngineConfig> read_engine_config(const fs::path& config_path, const json& config) {
  const fs::path folder = config_path.parent_path();
  auto read = config.contains("model_type") && !config.contains("engine") ? read_export_layout(folder, config)
                                                                          : read_own_layout(folder, config);
  if (read)
    if (auto genai = apply_genai_config(folder, *read); !genai) read = genai.failure();
  if (!read) return common::fail("Failed to read LLM config '" + config_path.string() + "': " + read.error());
  return read;
}

common::Status merge_engine_settings(EngineConfig& config, const std::string& json_text) {
  // Parsed without exceptions, so malformed text becomes a failure.
  const auto object = json::parse(json_text, nullptr, false);
  if (object.is_discarded() || !object.is_object()) return common::fail("the settings are not a JSON object");
  if (!common::json_depth_within(object)) return common::fail("the settings are " + common::json_too_deep_text());
  // Applied to a copy, so a failing key leaves config unchanged; keys apply_settings does not read
  // are ignored.
  EngineConfig merged = config;
  if (auto applied = apply_settings(object, merged); !applied) return applied;
  config = std::move(merged);
  return {};
}

}  // namespace llm_engine::onnx
