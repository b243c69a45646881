#!/usr/bin/python3
"""Writes the CTC recogniser's test fixtures: model folders whose network emits
scripted logits, the two tokenizer.json files they use, and broken variants.

The networks are shaped like the public CTC export: inputs "input_features"
float32 [batch, time, 80] and "attention_mask" int64 [batch, time], output
"logits" float32 [batch, frames, 1025] with frames = ceil(time / 8). The logits
are a fixed table, cut to that many frames: frame f scores 10.0 for its
scripted token and 0.0 for every other id (1024 is the blank).

Usage: make_ctc_fixtures.py <output folder>
"""
import json
import os
import shutil
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

BLANK = 1024
VOCAB = 1025

# Metaspace/Unigram tokenizer: the pieces the scripts use, then filler.
UNIGRAM_PIECES = ["<unk>", "\u2581Hello", ",", "\u2581wor", "ld", "!", "\u2581it", "'", "s", "\u2581the",
                  "\u2581The", "."]
B = BLANK
# "Hello, world! it's the The <unk> Hello": words mode drops the repeated "The"
# and the special <unk>.
SCRIPT_WORDS = [B, 1, 1, B, 2, B, 3, 4, 4, B, B, 5, 6, 7, 8, B, 9, B, 10, B, 0, B, 1, B]

# Byte-fallback tokenizer: <unk>, <s>, </s>, 256 byte tokens, then pieces.
BYTE_BASE = 3
BYTE_PIECES = ["\u2581Caf", "\u2581costs", "\u25815", "\u2581", "."]


def byte_id(value):
    return BYTE_BASE + value


# "Café costs 5€." with é and € spelled as byte tokens and a blank before the
# full stop that the decoder's regular expression removes.
SCRIPT_BYTES = [B, 259, byte_id(0xC3), byte_id(0xA9), 260, 261, B, byte_id(0xE2), byte_id(0x82), byte_id(0xAC),
                262, 263, B]


def filler(pieces):
    return pieces + ["\u2581w%04d" % i for i in range(len(pieces), BLANK)]


def added_token(token_id, content):
    return {"id": token_id, "content": content, "single_word": False, "lstrip": False, "rstrip": False,
            "normalized": False, "special": True}


def unigram_tokenizer():
    pieces = filler(UNIGRAM_PIECES)
    return {
        "version": "1.0", "truncation": None, "padding": None,
        "added_tokens": [added_token(0, "<unk>"), added_token(BLANK, "<pad>")],
        "normalizer": None,
        "pre_tokenizer": {"type": "Metaspace", "replacement": "\u2581", "add_prefix_space": True},
        "post_processor": None,
        # The older spelling of the prefix option.
        "decoder": {"type": "Metaspace", "replacement": "\u2581", "add_prefix_space": True},
        "model": {"type": "Unigram", "unk_id": 0, "byte_fallback": False,
                  "vocab": [[piece, -float(i) / 10.0] for i, piece in enumerate(pieces)]},
    }


def byte_fallback_tokenizer():
    pieces = ["<unk>", "<s>", "</s>"] + ["<0x%02X>" % b for b in range(256)] + BYTE_PIECES
    pieces = filler(pieces)
    return {
        "version": "1.0", "truncation": None, "padding": None,
        "added_tokens": [added_token(0, "<unk>"), added_token(1, "<s>"), added_token(2, "</s>")],
        "normalizer": {"type": "Sequence", "normalizers": [
            {"type": "Replace", "pattern": {"Regex": "\\s{2,}"}, "content": " "},
            {"type": "Prepend", "prepend": "\u2581"},
            {"type": "Replace", "pattern": {"String": " "}, "content": "\u2581"}]},
        "pre_tokenizer": None,
        "post_processor": {"type": "TemplateProcessing", "single": [{"Sequence": {"id": "A", "type_id": 0}}],
                           "pair": [], "special_tokens": {}},
        "decoder": {"type": "Sequence", "decoders": [
            {"type": "Replace", "pattern": {"String": "\u2581"}, "content": " "},
            {"type": "ByteFallback"},
            {"type": "Fuse"},
            {"type": "Strip", "content": " ", "start": 1, "stop": 0},
            {"type": "Replace", "pattern": {"Regex": " +(?=[.,!?])"}, "content": ""}]},
        "model": {"type": "Unigram", "unk_id": 0, "byte_fallback": True,
                  "vocab": [[piece, 0.0 if i < 259 else -float(i) / 10.0] for i, piece in enumerate(pieces)]},
    }


def scripted_table(script, batch=1, vocab=VOCAB):
    table = np.zeros((batch, len(script), vocab), dtype=np.float32)
    for frame, token in enumerate(script):
        table[:, frame, token] = 10.0
    return table


def ctc_model(script, batch=1, vocab=VOCAB, rank=3, logits_type=TensorProto.FLOAT, output_name="logits"):
    """The scripted network; the keyword arguments make the broken variants."""
    inits = [
        numpy_helper.from_array(scripted_table(script, batch, vocab), "scripted_logits"),
        numpy_helper.from_array(np.array([1], dtype=np.int64), "one"),
        numpy_helper.from_array(np.array([2], dtype=np.int64), "two"),
        numpy_helper.from_array(np.array([0], dtype=np.int64), "zero"),
        numpy_helper.from_array(np.array([7], dtype=np.int64), "seven"),
        numpy_helper.from_array(np.array([8], dtype=np.int64), "eight"),
        numpy_helper.from_array(np.array([0], dtype=np.int64), "batch_axis"),
    ]
    nodes = [
        helper.make_node("Shape", ["attention_mask"], ["mask_shape"]),
        helper.make_node("Slice", ["mask_shape", "one", "two"], ["time"]),
        helper.make_node("Add", ["time", "seven"], ["time_rounded"]),
        helper.make_node("Div", ["time_rounded", "eight"], ["frames"]),
        helper.make_node("Slice", ["scripted_logits", "zero", "frames", "one"], ["cut"]),
    ]
    last = "cut"
    out_shape = ["batch_size", "frames", vocab]
    if rank == 2:
        nodes.append(helper.make_node("Squeeze", [last, "batch_axis"], ["squeezed"]))
        last = "squeezed"
        out_shape = ["frames", vocab]
    if logits_type != TensorProto.FLOAT:
        nodes.append(helper.make_node("Cast", [last], ["cast"], to=logits_type))
        last = "cast"
    nodes.append(helper.make_node("Identity", [last], [output_name]))
    graph = helper.make_graph(
        nodes, "scripted_ctc",
        [helper.make_tensor_value_info("input_features", TensorProto.FLOAT, ["batch_size", "time", 80]),
         helper.make_tensor_value_info("attention_mask", TensorProto.INT64, ["batch_size", "time"])],
        [helper.make_tensor_value_info(output_name, logits_type, out_shape)],
        initializer=inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model


def write_json(path, document):
    with open(path, "w", encoding="utf-8") as out:
        json.dump(document, out, ensure_ascii=False, indent=2)


def write_folder(folder, model, tokenizer, model_name="model.onnx"):
    os.makedirs(folder, exist_ok=True)
    onnx.save(model, os.path.join(folder, model_name))
    if tokenizer is not None:
        write_json(os.path.join(folder, "tokenizer.json"), tokenizer)


def main():
    out = sys.argv[1]
    if os.path.isdir(out):
        shutil.rmtree(out)
    os.makedirs(out)
    unigram = unigram_tokenizer()
    write_json(os.path.join(out, "tokenizer_unigram.json"), unigram)
    write_json(os.path.join(out, "tokenizer_byte_fallback.json"), byte_fallback_tokenizer())

    write_folder(os.path.join(out, "words"), ctc_model(SCRIPT_WORDS), unigram)
    write_folder(os.path.join(out, "bytes"), ctc_model(SCRIPT_BYTES), byte_fallback_tokenizer(),
                 model_name="model_int8.onnx")
    broken = {
        "logits_2d": ctc_model(SCRIPT_WORDS, rank=2),
        "batch_2": ctc_model(SCRIPT_WORDS, batch=2),
        "no_blank_column": ctc_model([t % BLANK for t in SCRIPT_WORDS], vocab=BLANK),
        "double_logits": ctc_model(SCRIPT_WORDS, logits_type=TensorProto.DOUBLE),
        "no_logits_output": ctc_model(SCRIPT_WORDS, output_name="scores"),
    }
    for name, model in broken.items():
        write_folder(os.path.join(out, "broken", name), model, unigram)
    write_folder(os.path.join(out, "no_tokenizer"), ctc_model(SCRIPT_WORDS), None)
    foreign = dict(unigram, decoder={"type": "BPEDecoder", "suffix": "</w>"})
    write_folder(os.path.join(out, "foreign_decoder"), ctc_model(SCRIPT_WORDS), foreign)
    with open(os.path.join(out, "stamp"), "w", encoding="utf-8") as stamp:
        stamp.write("ok\n")


if __name__ == "__main__":
    main()
