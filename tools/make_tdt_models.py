#!/usr/bin/python3
"""Synthetic TDT model folders, shaped like the public ONNX export.

The encoder maps features [1, 128, T] to outputs [1, 1024, ceil(T / 8)] whose
channel 0 holds the frame index. The decoder-joint network reads the frame
index from its encoder column and the number of emissions so far from
input_states_1[0, 0, 0] (it adds 1 there on every run; the recogniser keeps
that state only on emissions), and looks (frame, emissions) up in a script to
give one-hot token and duration scores [1, 1, 1, 8193 + 5].

Usage: make_tdt_models.py OUTPUT_DIR   (writes OUTPUT_DIR/<folder>/...)
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

VOCAB = 8193
BLANK = 8192
DURATIONS = 5
CHANNELS = 1024
STATE = [2, 1, 640]
MEL = 128

VOCAB_TXT = "\n".join([
    "<unk> 0", "\u2581Hello 1", ", 2", "\u2581world 3", ". 4", "<pad> 5", "\u2581again 6", "<blk> 8192",
]) + "\n"

# (frame, emissions so far) -> (token, tied token, duration, tied duration).
# Hello , <blank d2 after emissions: to frame 2> <blank d3 first step: to 3>
# world <blank d0: to 4> .(tie of 2 and 4) <blank d1|d4 tie: to 8> rest blank.
SCRIPT = {
    (0, 0): (1, 1, 0, 0),
    (0, 1): (2, 2, 0, 0),
    (0, 2): (BLANK, BLANK, 2, 2),
    (2, 2): (BLANK, BLANK, 3, 3),
    (3, 2): (3, 3, 0, 0),
    (3, 3): (BLANK, BLANK, 0, 0),
    (4, 3): (2, 4, 0, 0),
    (4, 4): (BLANK, BLANK, 1, 4),
}
MAX_FRAME = 8
MAX_EMISSIONS = 5


def const(name, array):
    return helper.make_node("Constant", [], [name], value=numpy_helper.from_array(np.asarray(array), name + "_v"))


def save(graph, path):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)], producer_name="velmora-tests")
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, path)


def encoder(path, rank=3):
    nodes = [
        helper.make_node("Shape", ["audio_signal"], ["shape"]),
        const("two", np.array(2, dtype=np.int64)),
        const("seven", np.array(7, dtype=np.int64)),
        const("eight", np.array(8, dtype=np.int64)),
        const("zero", np.array(0, dtype=np.int64)),
        const("one", np.array(1, dtype=np.int64)),
        const("axes01", np.array([0, 1], dtype=np.int64)),
        const("axes0", np.array([0], dtype=np.int64)),
        const("head", np.array([1, CHANNELS - 1], dtype=np.int64)),
        helper.make_node("Gather", ["shape", "two"], ["frames"]),
        helper.make_node("Add", ["frames", "seven"], ["frames7"]),
        helper.make_node("Div", ["frames7", "eight"], ["enc_frames"]),
        helper.make_node("Range", ["zero", "enc_frames", "one"], ["index"]),
        helper.make_node("Cast", ["index"], ["index_f"], to=TensorProto.FLOAT),
        helper.make_node("Unsqueeze", ["index_f", "axes01"], ["row0"]),
        helper.make_node("Unsqueeze", ["enc_frames", "axes0"], ["enc_frames_1"]),
        helper.make_node("Concat", ["head", "enc_frames_1"], ["rest_shape"], axis=0),
        helper.make_node("ConstantOfShape", ["rest_shape"], ["rest"],
                         value=numpy_helper.from_array(np.array([0.0], dtype=np.float32))),
        helper.make_node("Concat", ["row0", "rest"], ["outputs3" if rank != 3 else "outputs"], axis=1),
        helper.make_node("Add", ["length", "seven"], ["length7"]),
        helper.make_node("Div", ["length7", "eight"], ["encoded_lengths"]),
    ]
    outputs_shape = [1, CHANNELS, "T_enc"]
    if rank != 3:
        nodes.append(helper.make_node("Squeeze", ["outputs3", "axes0"], ["outputs"]))
        outputs_shape = [CHANNELS, "T_enc"]
    graph = helper.make_graph(
        nodes, "encoder",
        [helper.make_tensor_value_info("audio_signal", TensorProto.FLOAT, [1, MEL, "T"]),
         helper.make_tensor_value_info("length", TensorProto.INT64, [1])],
        [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, outputs_shape),
         helper.make_tensor_value_info("encoded_lengths", TensorProto.INT64, [1])])
    save(graph, path)


def script_table():
    table = np.zeros(((MAX_FRAME + 1) * (MAX_EMISSIONS + 1), 4), dtype=np.int64)
    table[:, 0] = BLANK
    table[:, 1] = BLANK
    for (frame, emitted), row in SCRIPT.items():
        table[frame * (MAX_EMISSIONS + 1) + emitted] = row
    return table


def decoder_joint(path, durations=DURATIONS, state_rank=3, targets_type=TensorProto.INT32):
    increment = np.zeros(STATE, dtype=np.float32)
    increment[0, 0, 0] = 1.0
    nodes = [
        const("flat", np.array([-1], dtype=np.int64)),
        const("zero", np.array(0, dtype=np.int64)),
        const("max_frame", np.array(MAX_FRAME, dtype=np.int64)),
        const("max_emitted", np.array(MAX_EMISSIONS, dtype=np.int64)),
        const("row_width", np.array(MAX_EMISSIONS + 1, dtype=np.int64)),
        const("table", script_table()),
        # One-element index lists: OneHot wants indices of rank >= 1.
        const("i0", np.array([0], dtype=np.int64)), const("i1", np.array([1], dtype=np.int64)),
        const("i2", np.array([2], dtype=np.int64)), const("i3", np.array([3], dtype=np.int64)),
        const("onehot_values", np.array([0.0, 1.0], dtype=np.float32)),
        const("vocab_depth", np.array(VOCAB, dtype=np.int64)),
        const("duration_depth", np.array(max(durations, 1), dtype=np.int64)),
        const("increment", increment),
        const("scores_shape", np.array([1, 1, 1, -1], dtype=np.int64)),
        helper.make_node("Reshape", ["encoder_outputs", "flat"], ["column"]),
        helper.make_node("Gather", ["column", "zero"], ["frame_f"]),
        helper.make_node("Cast", ["frame_f"], ["frame"], to=TensorProto.INT64),
        helper.make_node("Reshape", ["input_states_1", "flat"], ["state_flat"]),
        helper.make_node("Gather", ["state_flat", "zero"], ["emitted_f"]),
        helper.make_node("Cast", ["emitted_f"], ["emitted"], to=TensorProto.INT64),
        helper.make_node("Min", ["frame", "max_frame"], ["frame_c"]),
        helper.make_node("Min", ["emitted", "max_emitted"], ["emitted_c"]),
        helper.make_node("Mul", ["frame_c", "row_width"], ["row_start"]),
        helper.make_node("Add", ["row_start", "emitted_c"], ["row_index"]),
        helper.make_node("Gather", ["table", "row_index"], ["row"]),
        helper.make_node("Gather", ["row", "i0"], ["token"]),
        helper.make_node("Gather", ["row", "i1"], ["token_tie"]),
        helper.make_node("Gather", ["row", "i2"], ["duration"]),
        helper.make_node("Gather", ["row", "i3"], ["duration_tie"]),
        helper.make_node("OneHot", ["token", "vocab_depth", "onehot_values"], ["token_a"]),
        helper.make_node("OneHot", ["token_tie", "vocab_depth", "onehot_values"], ["token_b"]),
        helper.make_node("Max", ["token_a", "token_b"], ["token_scores"]),
        helper.make_node("OneHot", ["duration", "duration_depth", "onehot_values"], ["duration_a"]),
        helper.make_node("OneHot", ["duration_tie", "duration_depth", "onehot_values"], ["duration_b"]),
        helper.make_node("Max", ["duration_a", "duration_b"], ["duration_scores"]),
        # The targets and target length take part, as in the real network.
        helper.make_node("Cast", ["targets"], ["targets_f"], to=TensorProto.FLOAT),
        helper.make_node("Cast", ["target_length"], ["target_length_f"], to=TensorProto.FLOAT),
        helper.make_node("ReduceSum", ["targets_f"], ["targets_sum"], keepdims=0),
        helper.make_node("ReduceSum", ["target_length_f"], ["length_sum"], keepdims=0),
        helper.make_node("Add", ["targets_sum", "length_sum"], ["target_mix"]),
        const("nothing", np.array(0.0, dtype=np.float32)),
        helper.make_node("Mul", ["target_mix", "nothing"], ["target_zero"]),
        helper.make_node("Concat", ["token_scores", "duration_scores"] if durations else ["token_scores"],
                         ["scores_flat"], axis=-1),
        helper.make_node("Add", ["scores_flat", "target_zero"], ["scores_mixed"]),
        helper.make_node("Reshape", ["scores_mixed", "scores_shape"], ["outputs"]),
        helper.make_node("Add", ["input_states_1", "increment"], ["next_1"]),
        helper.make_node("Identity", ["input_states_2"], ["output_states_2"]),
    ]
    state_1_shape = STATE
    if state_rank == 3:
        nodes.append(helper.make_node("Identity", ["next_1"], ["output_states_1"]))
    else:
        nodes.append(const("state_2d", np.array([2, 640], dtype=np.int64)))
        nodes.append(helper.make_node("Reshape", ["next_1", "state_2d"], ["output_states_1"]))
        state_1_shape = [2, 640]
    graph = helper.make_graph(
        nodes, "decoder_joint",
        [helper.make_tensor_value_info("encoder_outputs", TensorProto.FLOAT, [1, CHANNELS, 1]),
         helper.make_tensor_value_info("targets", targets_type, [1, 1]),
         helper.make_tensor_value_info("target_length", TensorProto.INT32, [1]),
         helper.make_tensor_value_info("input_states_1", TensorProto.FLOAT, STATE),
         helper.make_tensor_value_info("input_states_2", TensorProto.FLOAT, STATE)],
        [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, [1, 1, 1, VOCAB + durations]),
         helper.make_tensor_value_info("output_states_1", TensorProto.FLOAT, state_1_shape),
         helper.make_tensor_value_info("output_states_2", TensorProto.FLOAT, STATE)])
    save(graph, path)


def folder(root, name, encoder_name="encoder-model.onnx", joint_name="decoder_joint-model.onnx",
           vocab=VOCAB_TXT, **kwargs):
    path = os.path.join(root, name)
    os.makedirs(path, exist_ok=True)
    encoder(os.path.join(path, encoder_name), rank=kwargs.pop("encoder_rank", 3))
    decoder_joint(os.path.join(path, joint_name), **kwargs)
    if vocab is not None:
        with open(os.path.join(path, "vocab.txt"), "w", encoding="utf-8") as out:
            out.write(vocab)
    return path


def main():
    root = sys.argv[1]
    folder(root, "tdt_scripted")
    # Second-choice names; a broken "encoder.onnx" next to "encoder-model.onnx" is never opened.
    folder(root, "tdt_alternative_names", encoder_name="encoder.onnx", joint_name="decoder-model.onnx")
    both = folder(root, "tdt_both_encoders")
    with open(os.path.join(both, "encoder.onnx"), "wb") as out:
        out.write(b"not a model")
    folder(root, "tdt_encoder_2d", encoder_rank=2)
    folder(root, "tdt_joint_no_durations", durations=0)
    folder(root, "tdt_state_2d", state_rank=2)
    folder(root, "tdt_targets_int64", targets_type=TensorProto.INT64)
    folder(root, "tdt_bad_vocab", vocab="\u2581a 1\n\u2581b x2\n")
    folder(root, "tdt_no_vocab", vocab=None)
    with open(os.path.join(root, "stamp"), "w") as out:
        out.write("ok\n")


if __name__ == "__main__":
    main()
