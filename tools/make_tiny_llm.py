#!/usr/bin/python3
"""Writes the tiny decoder-only test model of the ONNX language-model engine.

The model has the inputs and outputs of a common decoder-only export
(input_ids, attention_mask, position_ids, past_key_values.{i}.key/.value ->
logits, present.{i}.key/.value; 2 layers, 2 KV heads, head size 8, vocabulary
300) and a real cache path: every present is Concat(past, new rows). Channel 0
of each new row holds position + 100 * (2 * layer + is_value) (exact in float16 too), so the graph can
check its own cache. Greedy decoding follows a fixed table (NEXT) from the
current token, as long as every present's channel 0 runs 0, 1, ..., total - 1
(plus its offset) and the mask has that many ones; otherwise every position
predicts ERR. Small random logits (1e-3 scale) ride on top, never changing the
argmax.

Usage:
  make_tiny_llm.py <folder>                 model.onnx, tokenizer.json,
                                            tokenizer_string_merges.json, config.json
  make_tiny_llm.py --variant <name> <file>  one broken or alternative model:
      missing_present  present.1.value left out
      int32_cache      pasts and presents as int32
      head_mismatch    layer 1 declares 3 KV heads
      small_vocab      logits of 200 entries (fewer than the tokenizer's 300)
      float16          pasts, presents and logits as float16
      wide_heads       4096 KV heads, for a cache buffer too large to allocate
"""
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

LAYERS, KV_HEADS, HEAD_SIZE, VOCAB = 2, 2, 8, 300
ENDOFTEXT, IM_START, IM_END = 297, 298, 299


def bytes_to_unicode():
    """The byte-level alphabet: byte b -> one printable character."""
    keep = list(range(ord("!"), ord("~") + 1)) + list(range(0xA1, 0xAC + 1)) + list(range(0xAE, 0xFF + 1))
    chars, extra = {}, 0
    for b in range(256):
        if b in keep:
            chars[b] = chr(b)
        else:
            chars[b] = chr(256 + extra)
            extra += 1
    return chars


BYTE_CHARS = bytes_to_unicode()
WORDS = ["Hello", "\u0120world", "\u0120word", "\u0120the", "ERR"]


def tokenizer_tables():
    """Vocabulary (ids 0-255 are the byte symbols) and merges building WORDS."""
    vocab = {BYTE_CHARS[b]: b for b in range(256)}
    merges = []
    for word in WORDS:
        current = word[0]
        for ch in word[1:]:
            merged = current + ch
            if merged not in vocab:
                merges.append([current, ch])
                vocab[merged] = len(vocab)
            current = merged
    return vocab, merges


VOCAB_TABLE, MERGES = tokenizer_tables()
ERR = VOCAB_TABLE["ERR"]


def tok(text):
    return VOCAB_TABLE[text] if text in VOCAB_TABLE else ord(text)


def next_table():
    """Chains of greedy decoding, keyed by the current token."""
    chains = [
        # After "<|im_start|>assistant\n": "Hello world!" then <|im_end|>.
        ["\u010a", "Hello", "\u0120world", "!", IM_END],
        # A cycle: only the length limit ends it.
        ["c", "\u0120the", "\u0120th", "\u0120the"],
        # "\u00e9" split over two steps, ended by the second stop token.
        ["q", "\u00c3", "\u00a9", ENDOFTEXT],
        # The end marker "</s>" spelled out, then text that must never show.
        ["z", "<", "/", "s", ">", "k", IM_END],
        # A word after a blank, then a full stop.
        ["w", "\u0120word", ".", IM_END],
    ]
    table = np.full(VOCAB, IM_END, dtype=np.int64)
    for chain in chains:
        ids = [c if isinstance(c, int) else tok(c) for c in chain]
        for current, following in zip(ids, ids[1:]):
            table[current] = following
    table[ERR] = ERR
    return table


def tokenizer_json(string_merges):
    merges = [" ".join(m) for m in MERGES] if string_merges else MERGES
    added = [
        {"id": 296, "content": "<tool_call>", "single_word": False, "lstrip": False, "rstrip": False,
         "normalized": False, "special": False},
    ] + [
        {"id": i, "content": c, "single_word": False, "lstrip": False, "rstrip": False,
         "normalized": False, "special": True}
        for i, c in [(ENDOFTEXT, "<|endoftext|>"), (IM_START, "<|im_start|>"), (IM_END, "<|im_end|>")]
    ]
    qwen_split = ("(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\\r\\n\\p{L}\\p{N}]?\\p{L}+|\\p{N}|"
                  " ?[^\\s\\p{L}\\p{N}]+[\\r\\n]*|\\s*[\\r\\n]+|\\s+(?!\\S)|\\s+")
    byte_level = {"type": "ByteLevel", "add_prefix_space": False, "trim_offsets": False, "use_regex": False}
    return {
        "version": "1.0",
        "truncation": None,
        "padding": None,
        "added_tokens": added,
        "normalizer": {"type": "NFC"},
        "pre_tokenizer": {"type": "Sequence", "pretokenizers": [
            {"type": "Split", "pattern": {"Regex": qwen_split}, "behavior": "Isolated", "invert": False},
            byte_level]},
        "post_processor": byte_level,
        "decoder": byte_level,
        "model": {"type": "BPE", "dropout": None, "unk_token": None, "continuing_subword_prefix": "",
                  "end_of_word_suffix": "", "fuse_unk": False, "byte_fallback": False, "ignore_merges": False,
                  "vocab": VOCAB_TABLE, "merges": merges},
    }


def config_json():
    return {
        "engine": "onnxruntime",
        "model_file": "model.onnx",
        "tokenizer_file": "tokenizer.json",
        "chat_template": "chatml",
        "system_prompt": "You are a test.",
        "context_length": 64,
        "max_new_tokens": 16,
        "prefill_chunk": 4,
        "thread_num": 1,
        "stop_token_ids": [IM_END, ENDOFTEXT],
        "kv": {"num_hidden_layers": LAYERS, "num_key_value_heads": KV_HEADS, "head_size": HEAD_SIZE},
        "search": {"do_sample": False},
    }


class Graph:
    def __init__(self):
        self.nodes, self.inits, self.count = [], [], 0

    def const(self, value, dtype):
        self.count += 1
        name = f"c{self.count}"
        self.inits.append(numpy_helper.from_array(np.array(value, dtype=dtype), name))
        return name

    def op(self, kind, inputs, **attrs):
        self.count += 1
        out = f"t{self.count}"
        self.nodes.append(helper.make_node(kind, inputs, [out], **attrs))
        return out

    def named(self, kind, inputs, output, **attrs):
        self.nodes.append(helper.make_node(kind, inputs, [output], **attrs))
        return output


def build(variant=None):
    rng = np.random.default_rng(7)
    vocab = 200 if variant == "small_vocab" else VOCAB
    cache_type = {"int32_cache": TensorProto.INT32, "float16": TensorProto.FLOAT16}.get(variant, TensorProto.FLOAT)
    logits_type = TensorProto.FLOAT16 if variant == "float16" else TensorProto.FLOAT
    g = Graph()
    emb = g.const(rng.uniform(-1, 1, (VOCAB, HEAD_SIZE - 1)), np.float32)
    lm = g.const(rng.uniform(-1, 1, (HEAD_SIZE - 1, vocab)), np.float32)
    table = g.const(next_table() % vocab, np.int64)

    ids = "input_ids"
    features = g.op("Gather", [emb, ids], axis=0)                        # [1,S,7]
    position = g.op("Unsqueeze", [g.op("Cast", ["position_ids"], to=TensorProto.FLOAT), g.const([2], np.int64)])
    inputs = [
        helper.make_tensor_value_info("input_ids", TensorProto.INT64, ["batch_size", "sequence_length"]),
        helper.make_tensor_value_info("attention_mask", TensorProto.INT64, ["batch_size", "total_sequence_length"]),
        helper.make_tensor_value_info("position_ids", TensorProto.INT64, ["batch_size", "sequence_length"]),
    ]
    outputs = [helper.make_tensor_value_info("logits", logits_type, ["batch_size", "sequence_length", vocab])]
    errors = []
    total = None
    for layer in range(LAYERS):
        heads = 3 if (variant == "head_mismatch" and layer == 1) else 4096 if variant == "wide_heads" else KV_HEADS
        for kind_index, kind in enumerate(["key", "value"]):
            offset = g.const(100.0 * (2 * layer + kind_index), np.float32)
            row = g.op("Concat", [g.op("Add", [position, offset]), features], axis=2)   # [1,S,8]
            row = g.op("Expand", [g.op("Unsqueeze", [row, g.const([1], np.int64)]),
                                  g.const([1, heads, 1, 1], np.int64)])                # [1,KV,S,8]
            past = f"past_key_values.{layer}.{kind}"
            present = f"present.{layer}.{kind}"
            inputs.append(helper.make_tensor_value_info(
                past, cache_type, ["batch_size", heads, "past_sequence_length", HEAD_SIZE]))
            past_float = g.op("Cast", [past], to=TensorProto.FLOAT)
            joined = g.op("Concat", [past_float, row], axis=2)
            if not (variant == "missing_present" and layer == 1 and kind == "value"):
                g.named("Cast", [joined], present, to=cache_type)
                outputs.append(helper.make_tensor_value_info(
                    present, cache_type, ["batch_size", heads, "total_sequence_length", HEAD_SIZE]))
            # Channel 0 must run offset + 0 .. total - 1.
            channel = g.op("Slice", [joined, g.const([0], np.int64), g.const([1], np.int64), g.const([3], np.int64)])
            length = g.op("Gather", [g.op("Shape", [joined]), g.const(2, np.int64)], axis=0)
            if total is None:
                total = length
            expected = g.op("Add", [g.op("Cast", [g.op("Range", [g.const(0, np.int64), length, g.const(1, np.int64)])],
                                          to=TensorProto.FLOAT), offset])
            expected = g.op("Unsqueeze", [expected, g.const([1], np.int64)])           # [T,1]
            errors.append(g.op("ReduceMax", [g.op("Abs", [g.op("Sub", [channel, expected])])], keepdims=0))
    cache_error = g.op("Sum", errors)
    mask = g.op("Cast", ["attention_mask"], to=TensorProto.FLOAT)
    mask_length = g.op("Gather", [g.op("Shape", ["attention_mask"]), g.const(1, np.int64)], axis=0)
    mask_ok = g.op("And", [g.op("Equal", [mask_length, total]),
                           g.op("Equal", [g.op("ReduceMin", [mask], keepdims=0), g.const(1.0, np.float32)])])
    ok = g.op("And", [mask_ok, g.op("Equal", [cache_error, g.const(0.0, np.float32)])])
    chosen = g.op("Where", [ok, g.op("Gather", [table, ids], axis=0), g.const(ERR % vocab, np.int64)])
    hot = g.op("OneHot", [chosen, g.const(vocab, np.int64), g.const([0.0, 10.0], np.float32)], axis=-1)
    noise = g.op("Mul", [g.op("MatMul", [features, lm]), g.const(1e-3, np.float32)])
    g.named("Cast", [g.op("Add", [hot, noise])], "logits", to=logits_type)

    graph = helper.make_graph(g.nodes, "tiny_llm", inputs, outputs, initializer=g.inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model


def write_json(path, value):
    with open(path, "w", encoding="utf-8") as out:
        json.dump(value, out, ensure_ascii=False, indent=1)
        out.write("\n")


def main(argv):
    if len(argv) == 4 and argv[1] == "--variant":
        os.makedirs(os.path.dirname(os.path.abspath(argv[3])), exist_ok=True)
        onnx.save(build(argv[2]), argv[3])
        return 0
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    folder = argv[1]
    os.makedirs(folder, exist_ok=True)
    onnx.save(build(), os.path.join(folder, "model.onnx"))
    write_json(os.path.join(folder, "tokenizer.json"), tokenizer_json(False))
    write_json(os.path.join(folder, "tokenizer_string_merges.json"), tokenizer_json(True))
    write_json(os.path.join(folder, "config.json"), config_json())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
