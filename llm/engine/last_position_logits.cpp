/*
 * Rewrites a serialized ONNX model so the output projection reads only the last sequence position
 * of its hidden input. It does this with a small protocol-buffer reader and writer working
 * directly on the bytes: `next_field` and `for_fields` walk fields as views into the input, and
 * `read_graph` collects nodes, constants, producers and use counts. `output_projection` then walks
 * back from "logits" to the projection. `last_position_logits` copies every field verbatim except
 * the graph, where the projection node becomes a Slice plus the projection, followed by three new
 * int64 initializers. Any parse failure or unrecognised path answers nullopt.
 */
#include "llm/engine/last_position_logits.hpp"

#include <cstdint>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace llm_engine::onnx {
namespace {

// Protocol-buffer wire types the ONNX messages use.
enum Wire : std::uint32_t { kVarint = 0, kFixed64 = 1, kBytes = 2, kFixed32 = 5 };

// ModelProto, GraphProto, NodeProto, TensorProto, ValueInfoProto and OperatorSetIdProto field numbers.
constexpr std::uint32_t kModelGraph = 7, kModelOpset = 8;
constexpr std::uint32_t kGraphNode = 1, kGraphInitializer = 5, kGraphInput = 11, kGraphOutput = 12;
constexpr std::uint32_t kNodeInput = 1, kNodeOutput = 2, kNodeName = 3, kNodeOpType = 4, kNodeDomain = 7;
constexpr std::uint32_t kTensorDims = 1, kTensorType = 2, kTensorName = 8, kTensorRaw = 9;
constexpr std::uint32_t kValueInfoName = 1, kOpsetDomain = 1, kOpsetVersion = 2;
// TensorProto's data type code for 64-bit integers, written into the generated initializers.
constexpr std::uint64_t kTensorInt64 = 7;
// Bound on `position_free` recursion: deeper chains of elementwise ops count as holding positions,
// and the rewrite is refused rather than followed.
constexpr int kMaxPositionFreeDepth = 8;

// One decoded field; all views point into the buffer being parsed, so a Field must not outlive it.
// `whole` lets a field be copied unchanged and recognised by its address.
struct Field {
  std::uint32_t number = 0;
  std::uint32_t wire = 0;
  std::uint64_t value = 0;   // a varint's value
  std::string_view payload;  // a length-delimited field's bytes
  std::string_view whole;    // the key and the payload as stored
};

// Little-endian base-128: each byte gives seven bits and a set high bit means more follow, e.g.
// 0x96 0x01 gives 0x16 + 1·128 = 150. It reads at most ten bytes and fails when input runs out or
// the tenth byte still has its high bit set; `rest` is consumed even on failure.
bool read_varint(std::string_view& rest, std::uint64_t& out) {
  out = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (rest.empty()) return false;
    const auto byte = static_cast<std::uint8_t>(rest.front());
    rest.remove_prefix(1);
    out |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

// The next field of `rest`; false at the end or on bytes that are no field.
bool next_field(std::string_view& rest, Field& field, bool& broken) {
  // `broken` separates a clean end (false, not broken) from malformed bytes (false, broken), which
  // `for_fields` needs to report parse failure.
  broken = false;
  if (rest.empty()) return false;
  const char* start = rest.data();
  std::uint64_t key = 0;
  broken = true;
  // The key is field number shifted left three bits plus the wire type; field 7 with wire type 2
  // is 58. Number 0 and numbers beyond 32 bits are rejected.
  if (!read_varint(rest, key) || (key >> 3) == 0 || (key >> 3) > std::numeric_limits<std::uint32_t>::max())
    return false;
  field.number = static_cast<std::uint32_t>(key >> 3);
  field.wire = static_cast<std::uint32_t>(key & 7);
  field.payload = {};
  switch (field.wire) {
    case kVarint:
      if (!read_varint(rest, field.value)) return false;
      break;
    case kFixed64:
    // Fixed-width values are only skipped; nothing this code reads uses them.
    case kFixed32: {
      const std::size_t size = field.wire == kFixed64 ? 8 : 4;
      if (rest.size() < size) return false;
      rest.remove_prefix(size);
      break;
    }
    case kBytes: {
      std::uint64_t size = 0;
      // A declared length larger than what remains is refused, so the payload never reaches past
      // the buffer.
      if (!read_varint(rest, size) || size > rest.size()) return false;
      field.payload = rest.substr(0, static_cast<std::size_t>(size));
      rest.remove_prefix(static_cast<std::size_t>(size));
      break;
    }
    // Group wire types and the unused codes are refused, which marks the bytes as broken.
    default:
      return false;
  }
  // Spans from the first key byte to the end of the payload, so appending it reproduces the field
  // exactly.
  field.whole = std::string_view(start, static_cast<std::size_t>(rest.data() - start));
  broken = false;
  return true;
}

// Calls `each` on every field of `message`; false when the bytes do not parse.
template <class Each>
bool for_fields(std::string_view message, Each&& each) {
  Field field;
  bool broken = false;
  // Stops early with false when the callback refuses a field; otherwise runs to the end and fails
  // only if the last read was broken.
  while (next_field(message, field, broken))
    if (!each(field)) return false;
  return !broken;
}

// Inverse of `read_varint`: e.g. 300 is written as 0xAC 0x02.
void put_varint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

// Writes a length-delimited field: key with wire type 2, the length, then the bytes.
void put_bytes(std::string& out, std::uint32_t number, std::string_view bytes) {
  put_varint(out, (static_cast<std::uint64_t>(number) << 3) | kBytes);
  put_varint(out, bytes.size());
  out.append(bytes);
}

void put_number(std::string& out, std::uint32_t number, std::uint64_t value) {
  put_varint(out, (static_cast<std::uint64_t>(number) << 3) | kVarint);
  put_varint(out, value);
}

// A node as parsed; all views point into the model bytes. `whole` is used later to find the node's
// field again in the graph.
struct Node {
  std::string_view whole;  // the graph's field holding it
  std::string_view body;
  std::vector<std::string_view> inputs, outputs;
  std::string_view op_type, domain;
};

struct Graph {
  std::vector<Node> nodes;
  std::unordered_set<std::string_view> constants;  // initializers and Constant outputs
  std::unordered_set<std::string_view> names;      // every tensor name
  // Output name to the index of the node producing it; when two nodes claim one name, the later
  // one wins.
  std::unordered_map<std::string_view, std::size_t> producer;
  // Counts graph outputs too, so an intermediate tensor that is also a graph output never counts
  // as used once.
  std::unordered_map<std::string_view, int> uses;  // node inputs and graph outputs
};

// Only length-delimited fields are read; inputs and outputs keep their order, including empty
// names.
bool read_node(const Field& field, Node& node) {
  node.whole = field.whole;
  node.body = field.payload;
  return for_fields(field.payload, [&](const Field& f) {
    if (f.wire != kBytes) return true;
    if (f.number == kNodeInput) node.inputs.push_back(f.payload);
    if (f.number == kNodeOutput) node.outputs.push_back(f.payload);
    if (f.number == kNodeOpType) node.op_type = f.payload;
    if (f.number == kNodeDomain) node.domain = f.payload;
    return true;
  });
}

// The name field of a TensorProto or ValueInfoProto.
bool read_name(std::string_view message, std::uint32_t number, std::string_view& name) {
  // The last matching field wins; `name` stays as passed in when there is none.
  return for_fields(message, [&](const Field& f) {
    if (f.number == number && f.wire == kBytes) name = f.payload;
    return true;
  });
}

// Fails when any nested node, initializer or value info does not parse.
bool read_graph(std::string_view bytes, Graph& graph) {
  const bool parsed = for_fields(bytes, [&](const Field& f) {
    if (f.wire != kBytes) return true;
    std::string_view name;
    switch (f.number) {
      case kGraphNode: {
        Node node;
        if (!read_node(f, node)) return false;
        graph.nodes.push_back(std::move(node));
        return true;
      }
      case kGraphInitializer:
        if (!read_name(f.payload, kTensorName, name)) return false;
        graph.constants.insert(name);
        graph.names.insert(name);
        return true;
      case kGraphInput:
      case kGraphOutput:
        if (!read_name(f.payload, kValueInfoName, name)) return false;
        graph.names.insert(name);
        if (f.number == kGraphOutput) ++graph.uses[name];
        return true;
      default:
        return true;
    }
  });
  if (!parsed) return false;
  // A second pass after all fields are read, because ONNX lists of nodes and outputs may appear in
  // any field order.
  for (std::size_t i = 0; i < graph.nodes.size(); ++i) {
    const Node& node = graph.nodes[i];
    for (std::string_view input : node.inputs)
      if (!input.empty()) ++graph.uses[input];
    for (std::string_view output : node.outputs) {
      graph.producer[output] = i;
      graph.names.insert(output);
      // Only default-domain Constant nodes make their outputs constants.
      if (node.op_type == "Constant" && node.domain.empty()) graph.constants.insert(output);
    }
  }
  return true;
}

// Ops of the default domain that act element by element (with broadcasting), so computing them on
// the last row alone gives that row unchanged.
bool is_elementwise(const Node& node) {
  static const std::unordered_set<std::string_view> kOps = {"Identity", "Cast", "Add", "Sub", "Mul", "Div", "Tanh"};
  return (node.domain.empty() || node.domain == "ai.onnx") && kOps.contains(node.op_type);
}

// Projections whose first input is the activations and second the weight, in the default or the
// com.microsoft domain.
bool is_projection(const Node& node) {
  const bool standard = node.domain.empty() || node.domain == "ai.onnx";
  return (standard && (node.op_type == "MatMul" || node.op_type == "MatMulInteger")) ||
         (node.domain == "com.microsoft" && node.op_type == "MatMulNBits");
}

// A tensor that holds no position axis: a constant, the scale or zero point of a
// dynamic quantization, or elementwise arithmetic of those.
bool position_free(const Graph& graph, std::string_view name, int depth) {
  if (graph.constants.contains(name)) return true;
  const auto found = graph.producer.find(name);
  // A tensor without a producer is a graph input, such as the hidden states, and so may carry
  // positions; reaching the depth bound answers the same.
  if (found == graph.producer.end() || depth >= kMaxPositionFreeDepth) return false;
  const Node& node = graph.nodes[found->second];
  // The first output of DynamicQuantizeLinear is the quantized data and keeps the positions; its
  // other outputs are treated as position-free here.
  if (node.op_type == "DynamicQuantizeLinear" && node.domain.empty()) return name != node.outputs.front();
  if (!is_elementwise(node)) return false;
  for (std::string_view input : node.inputs)
    if (!position_free(graph, input, depth + 1)) return false;
  return true;
}

// The projection whose rows become the logits, when the path to them is row by row.
std::optional<std::size_t> output_projection(const Graph& graph) {
  std::string_view tensor = "logits";
  // Each step moves to a producer, so with more steps than nodes the walk has met a cycle and
  // gives up.
  for (std::size_t step = 0; step <= graph.nodes.size(); ++step) {
    const auto found = graph.producer.find(tensor);
    if (found == graph.producer.end()) return std::nullopt;
    const Node& node = graph.nodes[found->second];
    if (node.outputs.size() != 1) return std::nullopt;
    if (is_projection(node)) {
      // The activations (input 0) must not be constant and the weight (input 1) must be; only
      // input 0 is sliced.
      if (node.inputs.size() < 2 || graph.constants.contains(node.inputs[0]) ||
          !graph.constants.contains(node.inputs[1]))
        return std::nullopt;
      return found->second;
    }
    if (!is_elementwise(node)) return std::nullopt;
    // At most one input may carry positions; two would mean slicing more than one path.
    std::optional<std::string_view> row_input;
    for (std::string_view input : node.inputs) {
      if (position_free(graph, input, 0)) continue;
      if (row_input) return std::nullopt;
      row_input = input;
    }
    if (!row_input) return std::nullopt;
    const auto uses = graph.uses.find(*row_input);
    // A tensor used elsewhere would reach that consumer cut to one row, so only tensors used
    // exactly once are followed.
    if (uses == graph.uses.end() || uses->second != 1) return std::nullopt;
    tensor = *row_input;
  }
  return std::nullopt;
}

// The default domain's opset, 0 when the model names none.
bool default_opset(std::string_view model, std::uint64_t& version) {
  // Stays 0 when no entry names the default domain; the last such entry wins.
  version = 0;
  return for_fields(model, [&](const Field& f) {
    if (f.number != kModelOpset || f.wire != kBytes) return true;
    std::string_view domain;
    std::uint64_t number = 0;
    const bool read = for_fields(f.payload, [&](const Field& g) {
      if (g.number == kOpsetDomain && g.wire == kBytes) domain = g.payload;
      if (g.number == kOpsetVersion && g.wire == kVarint) number = g.value;
      return true;
    });
    if (read && (domain.empty() || domain == "ai.onnx")) version = number;
    return read;
  });
}

// Builds a whole GraphProto initializer field: a one-dimensional int64 tensor of shape [1] with
// the value as raw data.
std::string int64_initializer(std::string_view name, std::int64_t value) {
  std::string tensor;
  put_number(tensor, kTensorDims, 1);
  put_number(tensor, kTensorType, kTensorInt64);
  put_bytes(tensor, kTensorName, name);
  std::string raw(8, '\0');
  const auto bits = static_cast<std::uint64_t>(value);
  // Raw data is little-endian whatever the host; -1 becomes eight 0xff bytes.
  for (int i = 0; i < 8; ++i) raw[static_cast<std::size_t>(i)] = static_cast<char>((bits >> (8 * i)) & 0xff);
  put_bytes(tensor, kTensorRaw, raw);
  std::string field;
  put_bytes(field, kGraphInitializer, tensor);
  return field;
}

// Names of the added tensors; a model that already uses any of them is left alone.
constexpr std::string_view kSliced = "last_position/hidden";
constexpr std::string_view kStarts = "last_position/starts";
constexpr std::string_view kEnds = "last_position/ends";
constexpr std::string_view kAxes = "last_position/axes";

// The slice node, and the projection reading from it.
std::string rewritten_nodes(const Node& projection) {
  // Slice inputs are data, starts, ends and axes; no domain field means the default domain.
  std::string slice;
  for (std::string_view input : {projection.inputs[0], kStarts, kEnds, kAxes}) put_bytes(slice, kNodeInput, input);
  put_bytes(slice, kNodeOutput, kSliced);
  put_bytes(slice, kNodeName, "last_position/slice");
  put_bytes(slice, kNodeOpType, "Slice");
  std::string reading;
  bool replaced = false;
  // Copies the projection's fields unchanged except its first input, which now reads the sliced
  // tensor.
  for_fields(projection.body, [&](const Field& f) {
    if (f.number == kNodeInput && f.wire == kBytes && !replaced) {
      put_bytes(reading, kNodeInput, kSliced);
      replaced = true;
    } else {
      reading.append(f.whole);
    }
    return true;
  });
  std::string out;
  // The Slice is written first so it precedes its consumer in the node list.
  put_bytes(out, kGraphNode, slice);
  put_bytes(out, kGraphNode, reading);
  return out;
}

}  // namespace

std::optional<std::string> last_position_logits(std::string_view model) {
  std::uint64_t opset = 0;
  // Slice takes negative starts and axes from opset 11 of the default domain on, and the rewrite
  // depends on them.
  if (!default_opset(model, opset) || opset < 11) return std::nullopt;
  std::optional<Field> graph_field;
  int graphs = 0;
  // Exactly one graph field must be present; none or several answer nullopt.
  if (!for_fields(model, [&](const Field& f) {
        if (f.number == kModelGraph && f.wire == kBytes) {
          graph_field = f;
          ++graphs;
        }
        return true;
      }) ||
      graphs != 1)
    return std::nullopt;
  Graph graph;
  if (!read_graph(graph_field->payload, graph)) return std::nullopt;
  for (std::string_view name : {kSliced, kStarts, kEnds, kAxes})
    if (graph.names.contains(name)) return std::nullopt;
  const auto projection = output_projection(graph);
  if (!projection) return std::nullopt;
  const Node& target = graph.nodes[*projection];

  std::string new_graph;
  for_fields(graph_field->payload, [&](const Field& f) {
    // The graph is parsed again from the same buffer, so the target's field is the one starting at
    // the same address.
    if (f.whole.data() == target.whole.data()) {
      new_graph += rewritten_nodes(target);
    } else {
      new_graph.append(f.whole);
    }
    return true;
  });
  // Start -1, end at the int64 maximum on axis -2: a hidden state of shape [1, 128, H] becomes [1,
  // 1, H].
  new_graph += int64_initializer(kStarts, -1);
  new_graph += int64_initializer(kEnds, std::numeric_limits<std::int64_t>::max());
  new_graph += int64_initializer(kAxes, -2);

  std::string out;
  // The growth is the Slice node, one edited input and three small initializers, so a little slack
  // usually avoids reallocation.
  out.reserve(model.size() + 256);
  for_fields(model, [&](const Field& f) {
    // Only the graph field is replaced, in its place; other model fields are copied byte for byte.
    if (f.whole.data() == graph_field->whole.data()) {
      put_bytes(out, kModelGraph, new_graph);
    } else {
      out.append(f.whole);
    }
    return true;
  });
  return out;
}

}  // namespace llm_engine::onnx
