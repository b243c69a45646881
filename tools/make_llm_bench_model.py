#!/usr/bin/python3
"""Writes a decoder-only ONNX model of Qwen2.5-0.5B's shape with random weights,
for the language-model engine benchmark and, in a tiny shape, for its tests.

Two layouts of the same weights (the same seed draws them in the same order):

concat: a common (Optimum-style) export: input_ids, attention_mask,
  position_ids, past_key_values.{i}.key/.value -> logits (every position),
  present.{i}.key/.value; per layer RMS norm, Q/K/V projections with bias,
  rotary embedding, Concat(past, new) cache, grouped-query attention by Expand,
  causal softmax, output projection, SiLU-gated MLP.
gqa: the layout ONNX Runtime's model builder writes: input_ids, attention_mask,
  past_key_values.{i}.key/.value -> logits, present.{i}.key/.value, attention by
  com.microsoft GroupQueryAttention (rotary from cos/sin caches, seqlens_k and
  total_sequence_length from the mask), and genai_config.json beside the model
  with past_present_share_buffer, so past and present can be one buffer of the
  maximum length.
gqa_lengths: gqa taking seqlens_k (int32 [batch]) and total_sequence_length
  (int32 scalar) as inputs in place of attention_mask.

Shapes: qwen (hidden 896, 14 query heads, 2 KV heads, head size 64, MLP 4864) or
tiny (hidden 64, 4 query heads, 2 KV heads, head size 16, MLP 128, 512
positions); the vocabulary as asked.

Precisions: fp32 (MatMul), int8 (DynamicQuantizeLinear + MatMulInteger, as
dynamic quantization writes it), q4 (com.microsoft MatMulNBits, block 32,
accuracy level 4). The embedding stays fp32; the output projection is quantized
like the layers. Weights are random, made directly in their stored form.

Usage: make_llm_bench_model.py <out.onnx> <fp32|int8|q4> <layers> <vocabulary> [concat|gqa|gqa_lengths]
                              [qwen|tiny]
"""
import json
import os
import sys
from collections import namedtuple

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

Shape = namedtuple("Shape", "hidden heads kv_heads head mlp max_positions")
SHAPES = {"qwen": Shape(896, 14, 2, 64, 4864, 32768), "tiny": Shape(64, 4, 2, 16, 128, 512)}
ROPE_THETA = 1e6


def noise(rng, shape, dtype, scale=1.0, low=None, high=None):
    """Random values of the shape: one random block repeated, which is as good as
    independent draws for timing and far faster to make."""
    block = 1 << 16
    if low is None:
        values = (rng.standard_normal(block) * scale).astype(dtype)
    else:
        values = rng.integers(low, high, block).astype(dtype)
    out = np.empty(int(np.prod(shape)), dtype=dtype)
    for start in range(0, out.size, block):
        count = min(block, out.size - start)
        out[start:start + count] = values[:count]
    return out.reshape(shape)


class Builder:
    def __init__(self, precision, shape, rng):
        self.precision, self.shape, self.rng = precision, shape, rng
        self.nodes, self.inits, self.count = [], [], 0

    def const(self, value, name=None):
        self.count += 1
        name = name or f"w{self.count}"
        self.inits.append(numpy_helper.from_array(np.ascontiguousarray(value), name))
        return name

    def op(self, kind, inputs, domain=None, **attrs):
        self.count += 1
        out = f"t{self.count}"
        self.nodes.append(helper.make_node(kind, inputs, [out], domain=domain, **attrs))
        return out

    def ints(self, values):
        return self.const(np.array(values, dtype=np.int64))

    def scalar(self, value):
        return self.const(np.array(value, dtype=np.float32))

    def linear(self, x, k, n, bias=False):
        scale = 1.0 / np.sqrt(k)
        if self.precision == "fp32":
            weight = noise(self.rng, (k, n), np.float32, scale)
            out = self.op("MatMul", [x, self.const(weight)])
        elif self.precision == "int8":
            weight = noise(self.rng, (k, n), np.int8, low=-127, high=128)
            quantized, x_scale, x_zero = [f"{name}{self.count}" for name in ("xq", "xs", "xz")]
            self.nodes.append(helper.make_node("DynamicQuantizeLinear", [x], [quantized, x_scale, x_zero]))
            product = self.op("MatMulInteger", [quantized, self.const(weight), x_zero,
                                                self.const(np.array(0, dtype=np.int8))])
            product = self.op("Cast", [product], to=TensorProto.FLOAT)
            out = self.op("Mul", [product, self.op("Mul", [x_scale, self.scalar(scale / 64.0)])])
        else:
            blocks = k // 32
            packed = noise(self.rng, (n, blocks, 16), np.uint8, low=0, high=256)
            scales = np.full((n * blocks,), scale / 4.0, dtype=np.float32)
            out = self.op("MatMulNBits", [x, self.const(packed), self.const(scales)], domain="com.microsoft",
                          K=k, N=n, bits=4, block_size=32, accuracy_level=4)
        if bias:
            out = self.op("Add", [out, self.const(self.rng.standard_normal(n, dtype=np.float32) * np.float32(0.02))])
        return out

    def rms_norm(self, x):
        mean = self.op("ReduceMean", [self.op("Mul", [x, x])], axes=[-1], keepdims=1)
        root = self.op("Sqrt", [self.op("Add", [mean, self.scalar(1e-6)])])
        return self.op("Mul", [self.op("Div", [x, root]), self.const(np.ones(self.shape.hidden, dtype=np.float32))])

    def rotate(self, x, cos, sin):
        head = self.shape.head
        first = self.op("Slice", [x, self.ints([0]), self.ints([head // 2]), self.ints([3])])
        second = self.op("Slice", [x, self.ints([head // 2]), self.ints([head]), self.ints([3])])
        rotated = self.op("Concat", [self.op("Neg", [second]), first], axis=3)
        return self.op("Add", [self.op("Mul", [x, cos]), self.op("Mul", [rotated, sin])])

    def heads(self, x, count):
        shaped = self.op("Reshape", [x, self.ints([0, 0, count, self.shape.head])])
        return self.op("Transpose", [shaped], perm=[0, 2, 1, 3])


def rope_angles(shape):
    """[positions, head / 2]: the angle of each rotated pair at each position."""
    inverse = 1.0 / (ROPE_THETA ** (np.arange(0, shape.head, 2, dtype=np.float64) / shape.head))
    return np.outer(np.arange(shape.max_positions, dtype=np.float64), inverse)


def attention_bias(b):
    """Additive causal bias [1, 1, S, T]: a key after the query's position is masked."""
    keys = b.op("Range", [b.const(np.array(0, dtype=np.int64)),
                          b.op("Gather", [b.op("Shape", ["attention_mask"]), b.ints(1)], axis=0),
                          b.const(np.array(1, dtype=np.int64))])
    later = b.op("Less", [b.op("Unsqueeze", ["position_ids", b.ints([2])]), keys])       # [1,S,T]
    bias = b.op("Where", [later, b.scalar(-1e9), b.scalar(0.0)])
    return b.op("Unsqueeze", [bias, b.ints([1])])


def cache_ports(index, kind, shape, inputs, outputs):
    past, present = f"past_key_values.{index}.{kind}", f"present.{index}.{kind}"
    inputs.append(helper.make_tensor_value_info(past, TensorProto.FLOAT,
                                                ["batch_size", shape.kv_heads, "past_sequence_length", shape.head]))
    outputs.append(helper.make_tensor_value_info(present, TensorProto.FLOAT,
                                                 ["batch_size", shape.kv_heads, "total_sequence_length", shape.head]))
    return past, present


def concat_attention(b, q, k, v, index, rope, inputs, outputs):
    """Rotary by hand, the cache by Concat, the key/value heads copied out to the query heads."""
    s = b.shape
    cos, sin, bias = rope
    q = b.rotate(b.heads(q, s.heads), cos, sin)
    k = b.rotate(b.heads(k, s.kv_heads), cos, sin)
    v = b.heads(v, s.kv_heads)
    expanded = []
    for kind, new in (("key", k), ("value", v)):
        past, present = cache_ports(index, kind, s, inputs, outputs)
        b.nodes.append(helper.make_node("Concat", [past, new], [present], axis=2))
        grouped = b.op("Reshape", [present, b.ints([0, s.kv_heads, 1, -1, s.head])])
        grouped = b.op("Expand", [grouped, b.ints([1, 1, s.heads // s.kv_heads, 1, 1])])
        expanded.append(b.op("Reshape", [grouped, b.ints([0, s.heads, -1, s.head])]))
    scores = b.op("MatMul", [q, b.op("Transpose", [expanded[0]], perm=[0, 1, 3, 2])])
    scores = b.op("Add", [b.op("Mul", [scores, b.scalar(1.0 / np.sqrt(s.head))]), bias])
    mixed = b.op("MatMul", [b.op("Softmax", [scores], axis=-1), expanded[1]])
    return b.op("Reshape", [b.op("Transpose", [mixed], perm=[0, 2, 1, 3]), b.ints([0, 0, s.hidden])])


def gqa_attention(b, q, k, v, index, rope, inputs, outputs):
    s = b.shape
    seqlens_k, total, cos_cache, sin_cache = rope
    past_key, present_key = cache_ports(index, "key", s, inputs, outputs)
    past_value, present_value = cache_ports(index, "value", s, inputs, outputs)
    b.count += 1
    out = f"attention{b.count}"
    b.nodes.append(helper.make_node(
        "GroupQueryAttention", [q, k, v, past_key, past_value, seqlens_k, total, cos_cache, sin_cache],
        [out, present_key, present_value], domain="com.microsoft", num_heads=s.heads, kv_num_heads=s.kv_heads,
        do_rotary=1))
    return out


def layer(b, x, index, attention, rope, inputs, outputs):
    s = b.shape
    h = b.rms_norm(x)
    q = b.linear(h, s.hidden, s.heads * s.head, True)
    k = b.linear(h, s.hidden, s.kv_heads * s.head, True)
    v = b.linear(h, s.hidden, s.kv_heads * s.head, True)
    mixed = attention(b, q, k, v, index, rope, inputs, outputs)
    x = b.op("Add", [x, b.linear(mixed, s.heads * s.head, s.hidden)])
    h = b.rms_norm(x)
    gate = b.linear(h, s.hidden, s.mlp)
    gated = b.op("Mul", [b.op("Mul", [gate, b.op("Sigmoid", [gate])]), b.linear(h, s.hidden, s.mlp)])
    return b.op("Add", [x, b.linear(gated, s.mlp, s.hidden)])


def concat_rope(b):
    """cos, sin [1, 1, S, head] at position_ids, and the causal bias."""
    angles = rope_angles(b.shape)
    angles = np.concatenate([angles, angles], axis=1)
    tables = []
    for table in (np.cos(angles), np.sin(angles)):
        gathered = b.op("Gather", [b.const(table.astype(np.float32)), "position_ids"], axis=0)
        tables.append(b.op("Unsqueeze", [gathered, b.ints([1])]))
    return tables[0], tables[1], attention_bias(b)


def gqa_rope(b, from_mask):
    """seqlens_k (total - 1) and total_sequence_length: inputs, or from the mask as the model builder derives them."""
    seqlens_k, total = "seqlens_k", "total_sequence_length"
    if from_mask:
        ones = b.op("ReduceSum", ["attention_mask", b.ints([1])], keepdims=0)
        seqlens_k = b.op("Cast", [b.op("Sub", [ones, b.const(np.array(1, dtype=np.int64))])], to=TensorProto.INT32)
        total = b.op("Cast", [b.op("Gather", [b.op("Shape", ["attention_mask"]), b.ints(1)], axis=0)],
                     to=TensorProto.INT32)
    angles = rope_angles(b.shape)
    return (seqlens_k, total, b.const(np.cos(angles).astype(np.float32)),
            b.const(np.sin(angles).astype(np.float32)))


def build(precision, layers, vocab, layout="concat", shape=SHAPES["qwen"]):
    b = Builder(precision, shape, np.random.default_rng(0))
    inputs = [helper.make_tensor_value_info("input_ids", TensorProto.INT64, ["batch_size", "sequence_length"])]
    if layout == "gqa_lengths":
        inputs += [helper.make_tensor_value_info("seqlens_k", TensorProto.INT32, ["batch_size"]),
                   helper.make_tensor_value_info("total_sequence_length", TensorProto.INT32, [])]
    else:
        inputs.append(helper.make_tensor_value_info("attention_mask", TensorProto.INT64,
                                                    ["batch_size", "total_sequence_length"]))
    if layout == "concat":
        inputs.append(helper.make_tensor_value_info("position_ids", TensorProto.INT64,
                                                    ["batch_size", "sequence_length"]))
    outputs = [helper.make_tensor_value_info("logits", TensorProto.FLOAT, ["batch_size", "sequence_length", vocab])]
    embedding = noise(b.rng, (vocab, shape.hidden), np.float32, 0.02)
    x = b.op("Gather", [b.const(embedding), "input_ids"], axis=0)
    if layout == "concat":
        attention, rope = concat_attention, concat_rope(b)
    else:
        attention, rope = gqa_attention, gqa_rope(b, layout == "gqa")
    for index in range(layers):
        x = layer(b, x, index, attention, rope, inputs, outputs)
    logits = b.linear(b.rms_norm(x), shape.hidden, vocab)
    b.nodes.append(helper.make_node("Identity", [logits], ["logits"]))
    graph = helper.make_graph(b.nodes, f"qwen2_shape_{precision}_{layout}", inputs, outputs, initializer=b.inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13), helper.make_opsetid("com.microsoft", 1)])
    model.ir_version = 8
    return model


def genai_config(layers, vocab, shape):
    """What the model builder writes beside its model, as far as the engine reads it."""
    return {
        "model": {
            "context_length": shape.max_positions,
            "decoder": {"head_size": shape.head, "hidden_size": shape.hidden, "num_attention_heads": shape.heads,
                        "num_hidden_layers": layers, "num_key_value_heads": shape.kv_heads},
            "type": "qwen2",
            "vocab_size": vocab,
        },
        "search": {"max_length": shape.max_positions, "past_present_share_buffer": True},
    }


def main(argv):
    layouts, shapes = ("concat", "gqa", "gqa_lengths"), tuple(SHAPES)
    if (len(argv) not in (5, 6, 7) or argv[2] not in ("fp32", "int8", "q4")
            or (len(argv) > 5 and argv[5] not in layouts) or (len(argv) > 6 and argv[6] not in shapes)):
        print(__doc__, file=sys.stderr)
        return 2
    path, layers, vocab = argv[1], int(argv[3]), int(argv[4])
    layout = argv[5] if len(argv) > 5 else "concat"
    shape = SHAPES[argv[6] if len(argv) > 6 else "qwen"]
    model = build(argv[2], layers, vocab, layout, shape)
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    data = os.path.basename(path) + ".data"
    if os.path.exists(path + ".data"):
        os.remove(path + ".data")
    onnx.save(model, path, save_as_external_data=True, all_tensors_to_one_file=True, location=data,
              size_threshold=1024)
    if layout != "concat":
        with open(os.path.join(os.path.dirname(os.path.abspath(path)), "genai_config.json"), "w") as out:
            json.dump(genai_config(layers, vocab, shape), out, indent=1)
            out.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
