/*
 * Reads every input and output name of an ONNX Runtime session with its element type and shape,
 * then checks them against what the engine can feed and read, filling a ModelIo. discover_model_io
 * drives the checks: it notes which optional inputs exist and checks the type of each one it will
 * feed through need. read_layers then walks the cache names layer by layer from 0, and
 * check_cache_port takes the cache type, kv_heads and head_size from layer 0's past key and holds
 * every later cache tensor to them. After that, any input the engine does not feed is refused,
 * logits are checked and give vocab_size, and check_expected compares the result with the
 * configured sizes and the tokenizer's id count. Each stage returns on its first failure with a
 * message naming the port.
 */
#include "llm/engine/onnx_model_io.hpp"

#include <map>
#include <set>

namespace llm_engine::onnx {
namespace {

// Element type and shape of one input or output; a non-tensor port keeps the UNDEFINED type and an
// empty shape, so it fails any later type check.
struct Port {
  ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  std::vector<std::int64_t> shape;
};

using Ports = std::map<std::string, Port>;

Port port_of(const Ort::TypeInfo& info) {
  Port port;
  if (info.GetONNXType() != ONNX_TYPE_TENSOR) return port;
  // The shape info borrows from the type info, which stays alive here.
  const auto tensor = info.GetTensorTypeAndShapeInfo();
  port.type = tensor.GetElementType();
  port.shape = tensor.GetShape();
  return port;
}

// Maps each input name (or, with `inputs` false, each output name) to its Port, so later checks
// look ports up by name and the model's port order plays no further part.
Ports read_ports(const Ort::Session& session, bool inputs) {
  Ports ports;
  Ort::AllocatorWithDefaultOptions allocator;
  const std::size_t count = inputs ? session.GetInputCount() : session.GetOutputCount();
  for (std::size_t i = 0; i < count; ++i) {
    // The allocated name is freed when `name` goes out of scope, so it is copied into a
    // std::string map key before then.
    auto name = inputs ? session.GetInputNameAllocated(i, allocator) : session.GetOutputNameAllocated(i, allocator);
    const Ort::TypeInfo info = inputs ? session.GetInputTypeInfo(i) : session.GetOutputTypeInfo(i);
    ports[name.get()] = port_of(info);
  }
  return ports;
}

// Replaces the first "%d" of the pattern with the layer number, so a pattern "past.%d.key" with
// layer 3 gives "past.3.key".
std::string layer_name(const std::string& pattern, int layer) {
  const auto at = pattern.find("%d");
  return pattern.substr(0, at) + std::to_string(layer) + pattern.substr(at + 2);
}

std::string type_name(ONNXTensorElementDataType type) {
  switch (type) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT:
      return "float32";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16:
      return "float16";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64:
      return "int64";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32:
      return "int32";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL:
      return "bool";
    default:
      // Types without a listed name still get a label for messages, made from their numeric enum
      // value.
      return "element type " + std::to_string(static_cast<int>(type));
  }
}

bool is_float(ONNXTensorElementDataType type) {
  return type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT || type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16;
}

// Fails when the named port is missing or has another element type; `side` only shapes the
// message.
common::Status need(const Ports& ports, const std::string& name, ONNXTensorElementDataType type, const char* side) {
  const auto it = ports.find(name);
  if (it == ports.end()) return common::fail(std::string("the model has no ") + side + " \"" + name + "\"");
  if (it->second.type != type)
    return common::fail(std::string(side) + " \"" + name + "\" is " + type_name(it->second.type) + ", expected " +
                        type_name(type));
  return {};
}

// Checks one cache tensor's type and shape, and takes the sizes from the first one.
common::Status check_cache_port(const std::string& name, const Port& port, ModelIo& io, bool first) {
  if (!is_float(port.type))
    return common::fail("cache \"" + name + "\" is " + type_name(port.type) + ", expected float32 or float16");
  // Dimensions 1 and 3 must be fixed (positive), while batch and length may be dynamic, because
  // ONNX Runtime reports a symbolic dimension as -1.
  if (port.shape.size() != 4 || port.shape[1] <= 0 || port.shape[3] <= 0)
    return common::fail("cache \"" + name +
                        "\" must be [batch, kv_heads, length, head_size] with fixed heads and "
                        "head size");
  // Layer 0's past key sets the reference type and sizes; every other cache tensor, including
  // layer 0's past value and both presents, must match them.
  if (first) {
    io.cache_type = port.type;
    io.kv_heads = static_cast<int>(port.shape[1]);
    io.head_size = static_cast<int>(port.shape[3]);
    return {};
  }
  if (port.type != io.cache_type) return common::fail("cache \"" + name + "\" differs in element type from layer 0");
  if (port.shape[1] != io.kv_heads || port.shape[3] != io.head_size)
    return common::fail("cache \"" + name + "\" has " + std::to_string(port.shape[1]) + " heads of size " +
                        std::to_string(port.shape[3]) + ", layer 0 has " + std::to_string(io.kv_heads) + " of size " +
                        std::to_string(io.head_size));
  return {};
}

common::Status read_layers(const Ports& inputs, const Ports& outputs, const IoNames& names, ModelIo& io) {
  // Layers are counted from 0 for as long as the past-key name exists, so a gap in the numbering
  // ends the count; cache inputs beyond the gap are later refused as unfed.
  for (int layer = 0; inputs.contains(layer_name(names.past_key, layer)); ++layer) {
    LayerNames layer_names{layer_name(names.past_key, layer), layer_name(names.past_value, layer),
                           layer_name(names.present_key, layer), layer_name(names.present_value, layer)};
    // The pointers into layer_names stay valid until it is moved at the end of the iteration, and
    // comparing addresses with &layer_names.past_key picks out the first tensor.
    const std::pair<const Ports*, const std::string*> ports[] = {{&inputs, &layer_names.past_key},
                                                                 {&inputs, &layer_names.past_value},
                                                                 {&outputs, &layer_names.present_key},
                                                                 {&outputs, &layer_names.present_value}};
    for (const auto& [side, name] : ports) {
      const auto it = side->find(*name);
      if (it == side->end())
        return common::fail("the model has no " + std::string(side == &inputs ? "input" : "output") + " \"" + *name +
                            "\" for layer " + std::to_string(layer));
      if (auto checked = check_cache_port(*name, it->second, io, io.layers.empty() && name == &layer_names.past_key);
          !checked)
        return checked;
    }
    // A layer is stored only after all four of its tensors pass, which also makes io.layers
    // non-empty, so later layers are checked against layer 0.
    io.layers.push_back(std::move(layer_names));
  }
  // A model without a layer-0 past key has no cache and is refused.
  if (io.layers.empty()) return common::fail("the model has no cache input \"" + layer_name(names.past_key, 0) + "\"");
  return {};
}

// Sizes the configuration leaves unset are not checked, and both vocabulary checks are skipped
// when vocab_size is not positive. For example, a tokenizer with 32000 ids passes against 32064
// logits, while one with 32100 ids fails.
common::Status check_expected(const ModelIo& io, const KvExpectation& expected, std::uint32_t tokenizer_ids) {
  const auto mismatch = [](const char* what, std::int64_t config, std::int64_t model) {
    return common::fail(std::string("the configuration names ") + std::to_string(config) + " " + what +
                        ", the model has " + std::to_string(model));
  };
  if (expected.layers && *expected.layers != static_cast<int>(io.layers.size()))
    return mismatch("layers", *expected.layers, static_cast<std::int64_t>(io.layers.size()));
  if (expected.kv_heads && *expected.kv_heads != io.kv_heads)
    return mismatch("key/value heads", *expected.kv_heads, io.kv_heads);
  if (expected.head_size && *expected.head_size != io.head_size)
    return mismatch("as head size", *expected.head_size, io.head_size);
  if (expected.vocab_size && io.vocab_size > 0 && *expected.vocab_size != io.vocab_size)
    return mismatch("vocabulary entries", *expected.vocab_size, io.vocab_size);
  if (io.vocab_size > 0 && tokenizer_ids > io.vocab_size)
    return common::fail("the tokenizer has " + std::to_string(tokenizer_ids) + " ids, more than the model's " +
                        std::to_string(io.vocab_size) + " logits");
  return {};
}

}  // namespace

common::Result<ModelIo> discover_model_io(const Ort::Session& session, const IoNames& names,
                                          const KvExpectation& expected, std::uint32_t tokenizer_ids) {
  const Ports inputs = read_ports(session, true);
  const Ports outputs = read_ports(session, false);
  ModelIo io;
  io.has_seqlens_k = inputs.contains("seqlens_k");
  io.has_total_sequence_length = inputs.contains("total_sequence_length");
  // Without a mask the lengths tell the model where the sequence ends.
  io.has_attention_mask = inputs.contains("attention_mask") || !io.has_seqlens_k || !io.has_total_sequence_length;
  io.has_position_ids = inputs.contains("position_ids");
  io.has_use_cache_branch = inputs.contains("use_cache_branch");
  struct Wanted {
    bool fed;
    const char* name;
    ONNXTensorElementDataType type;
  };
  // Only ports marked as fed are checked. input_ids is always required, and attention_mask is
  // required whenever the model lacks either seqlens_k or total_sequence_length, even when it has
  // the other.
  const Wanted wanted[] = {
      {true, "input_ids", ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64},
      {io.has_attention_mask, "attention_mask", ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64},
      {io.has_position_ids, "position_ids", ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64},
      {io.has_use_cache_branch, "use_cache_branch", ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL},
      {io.has_seqlens_k, "seqlens_k", ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32},
      {io.has_total_sequence_length, "total_sequence_length", ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32}};
  for (const Wanted& port : wanted)
    if (port.fed)
      if (auto found = need(inputs, port.name, port.type, "input"); !found) return found.failure();
  if (io.has_total_sequence_length) {
    // A rank of 0 (a scalar) or 1 is accepted; any higher rank is refused.
    io.total_sequence_length_rank = inputs.at("total_sequence_length").shape.size();
    if (io.total_sequence_length_rank > 1)
      return common::fail("input \"total_sequence_length\" must be a scalar or hold one value");
  }
  // Must run before the unfed-input check below, which needs io.layers to know every past name.
  if (auto layers = read_layers(inputs, outputs, names, io); !layers) return layers.failure();
  // The six fixed names are listed whether or not the model has them, so any input outside this
  // set and the layers' past names makes discovery fail.
  std::set<std::string> fed = {"input_ids",        "attention_mask", "position_ids",
                               "use_cache_branch", "seqlens_k",      "total_sequence_length"};
  for (const LayerNames& layer : io.layers) fed.insert({layer.past_key, layer.past_value});
  for (const auto& [name, port] : inputs)
    if (!fed.contains(name)) return common::fail("the model's input \"" + name + "\" is not one this engine can feed");
  const auto logits = outputs.find("logits");
  if (logits == outputs.end()) return common::fail("the model has no output \"logits\"");
  if (!is_float(logits->second.type))
    return common::fail("output \"logits\" is " + type_name(logits->second.type) + ", expected float32 or float16");
  if (logits->second.shape.size() != 3) return common::fail("output \"logits\" must be [batch, length, vocab]");
  io.logits_type = logits->second.type;
  // A dynamic vocab dimension comes back as -1 and stays -1 here, which makes check_expected skip
  // its vocabulary checks.
  io.vocab_size = logits->second.shape[2];
  if (auto checked = check_expected(io, expected, tokenizer_ids); !checked) return checked.failure();
  return io;
}

}  // namespace llm_engine::onnx
