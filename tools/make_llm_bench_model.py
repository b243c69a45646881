#!/usr/bin/python3
"""Writes a decoder-only ONNX model of Qwen2.5-0.5B's shape with random weights,
for the language-model engine benchmark.

The graph is a common (Optimum-style) export: input_ids, attention_mask,
position_ids, past_key_values.{i}.key/.value -> logits (every position),
present.{i}.key/.value; per layer RMS norm, Q/K/V projections with bias, rotary
embedding, Concat(past, new) cache, grouped-query attention by Expand, causal
softmax, output projection, SiLU-gated MLP. Hidden 896, 14 query heads, 2 KV
heads, head size 64, MLP 4864, vocabulary 151936 (or fewer, when asked).

Precisions: fp32 (MatMul), int8 (DynamicQuantizeLinear + MatMulInteger, as
dynamic quantization writes it), q4 (com.microsoft MatMulNBits, block 32,
accuracy level 4). The embedding stays fp32; the output projection is quantized
like the layers. Weights are random, made directly in their stored form.

Usage: make_llm_bench_model.py <out.onnx> <fp32|int8|q4> <layers> <vocabulary>
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

HIDDEN, HEADS, KV_HEADS, HEAD = 896, 14, 2, 64
MLP, MAX_POSITIONS, ROPE_THETA = 4864, 32768, 1e6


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
    def __init__(self, precision, rng):
        self.precision, self.rng = precision, rng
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
        return self.op("Mul", [self.op("Div", [x, root]), self.const(np.ones(HIDDEN, dtype=np.float32))])

    def rotate(self, x, cos, sin):
        half = HEAD // 2
        first = self.op("Slice", [x, self.ints([0]), self.ints([half]), self.ints([3])])
        second = self.op("Slice", [x, self.ints([half]), self.ints([HEAD]), self.ints([3])])
        rotated = self.op("Concat", [self.op("Neg", [second]), first], axis=3)
        return self.op("Add", [self.op("Mul", [x, cos]), self.op("Mul", [rotated, sin])])

    def heads(self, x, count):
        shaped = self.op("Reshape", [x, self.ints([0, 0, count, HEAD])])
        return self.op("Transpose", [shaped], perm=[0, 2, 1, 3])


def rope_tables():
    inverse = 1.0 / (ROPE_THETA ** (np.arange(0, HEAD, 2, dtype=np.float64) / HEAD))
    angles = np.outer(np.arange(MAX_POSITIONS, dtype=np.float64), inverse)
    angles = np.concatenate([angles, angles], axis=1)
    return np.cos(angles).astype(np.float32), np.sin(angles).astype(np.float32)


def attention_bias(b):
    """Additive causal bias [1, 1, S, T]: a key after the query's position is masked."""
    keys = b.op("Range", [b.const(np.array(0, dtype=np.int64)),
                          b.op("Gather", [b.op("Shape", ["attention_mask"]), b.ints(1)], axis=0),
                          b.const(np.array(1, dtype=np.int64))])
    later = b.op("Less", [b.op("Unsqueeze", ["position_ids", b.ints([2])]), keys])       # [1,S,T]
    bias = b.op("Where", [later, b.scalar(-1e9), b.scalar(0.0)])
    return b.op("Unsqueeze", [bias, b.ints([1])])


def layer(b, x, index, cos, sin, bias, inputs, outputs):
    h = b.rms_norm(x)
    q = b.rotate(b.heads(b.linear(h, HIDDEN, HIDDEN, True), HEADS), cos, sin)
    k = b.rotate(b.heads(b.linear(h, HIDDEN, KV_HEADS * HEAD, True), KV_HEADS), cos, sin)
    v = b.heads(b.linear(h, HIDDEN, KV_HEADS * HEAD, True), KV_HEADS)
    expanded = []
    for kind, new in (("key", k), ("value", v)):
        past, present = f"past_key_values.{index}.{kind}", f"present.{index}.{kind}"
        inputs.append(helper.make_tensor_value_info(past, TensorProto.FLOAT,
                                                    ["batch_size", KV_HEADS, "past_sequence_length", HEAD]))
        outputs.append(helper.make_tensor_value_info(present, TensorProto.FLOAT,
                                                     ["batch_size", KV_HEADS, "total_sequence_length", HEAD]))
        b.nodes.append(helper.make_node("Concat", [past, new], [present], axis=2))
        grouped = b.op("Reshape", [present, b.ints([0, KV_HEADS, 1, -1, HEAD])])
        grouped = b.op("Expand", [grouped, b.ints([1, 1, HEADS // KV_HEADS, 1, 1])])
        expanded.append(b.op("Reshape", [grouped, b.ints([0, HEADS, -1, HEAD])]))
    scores = b.op("MatMul", [q, b.op("Transpose", [expanded[0]], perm=[0, 1, 3, 2])])
    scores = b.op("Add", [b.op("Mul", [scores, b.scalar(1.0 / np.sqrt(HEAD))]), bias])
    mixed = b.op("MatMul", [b.op("Softmax", [scores], axis=-1), expanded[1]])
    mixed = b.op("Reshape", [b.op("Transpose", [mixed], perm=[0, 2, 1, 3]), b.ints([0, 0, HIDDEN])])
    x = b.op("Add", [x, b.linear(mixed, HIDDEN, HIDDEN)])
    h = b.rms_norm(x)
    gate = b.linear(h, HIDDEN, MLP)
    gated = b.op("Mul", [b.op("Mul", [gate, b.op("Sigmoid", [gate])]), b.linear(h, HIDDEN, MLP)])
    return b.op("Add", [x, b.linear(gated, MLP, HIDDEN)])


def build(precision, layers, vocab):
    b = Builder(precision, np.random.default_rng(0))
    inputs = [
        helper.make_tensor_value_info("input_ids", TensorProto.INT64, ["batch_size", "sequence_length"]),
        helper.make_tensor_value_info("attention_mask", TensorProto.INT64, ["batch_size", "total_sequence_length"]),
        helper.make_tensor_value_info("position_ids", TensorProto.INT64, ["batch_size", "sequence_length"]),
    ]
    outputs = [helper.make_tensor_value_info("logits", TensorProto.FLOAT, ["batch_size", "sequence_length", vocab])]
    embedding = noise(b.rng, (vocab, HIDDEN), np.float32, 0.02)
    x = b.op("Gather", [b.const(embedding), "input_ids"], axis=0)
    cos_table, sin_table = rope_tables()
    cos = b.op("Unsqueeze", [b.op("Gather", [b.const(cos_table), "position_ids"], axis=0), b.ints([1])])
    sin = b.op("Unsqueeze", [b.op("Gather", [b.const(sin_table), "position_ids"], axis=0), b.ints([1])])
    bias = attention_bias(b)
    for index in range(layers):
        x = layer(b, x, index, cos, sin, bias, inputs, outputs)
    logits = b.linear(b.rms_norm(x), HIDDEN, vocab)
    b.nodes.append(helper.make_node("Identity", [logits], ["logits"]))
    graph = helper.make_graph(b.nodes, f"qwen2_shape_{precision}", inputs, outputs, initializer=b.inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13), helper.make_opsetid("com.microsoft", 1)])
    model.ir_version = 8
    return model


def main(argv):
    if len(argv) != 5 or argv[2] not in ("fp32", "int8", "q4"):
        print(__doc__, file=sys.stderr)
        return 2
    path = argv[1]
    model = build(argv[2], int(argv[3]), int(argv[4]))
    data = os.path.basename(path) + ".data"
    if os.path.exists(path + ".data"):
        os.remove(path + ".data")
    onnx.save(model, path, save_as_external_data=True, all_tensors_to_one_file=True, location=data,
              size_threshold=1024)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
