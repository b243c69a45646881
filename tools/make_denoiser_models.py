#!/usr/bin/python3
"""Writes small stand-in denoiser models with the real tensor contract, for tests.

Contract: inputs "input_frame" float32 [480], "states" float32 [45304], "atten_lim_db"
float32 [1]; outputs "enhanced_audio_frame" and "new_states", float32.

denoiser.onnx computes
    enhanced_audio_frame = 0.5 * input_frame + states[0] + atten_lim_db / 1024   (shape [1, 480])
    new_states           = states + 1
so the k-th frame (from 0) comes back as 0.5 * x + k + atten / 1024: the state visibly
threads from frame to frame. Each other file breaks one part of the contract:
    no_enhanced.onnx     the audio output is named "enhanced" instead
    no_new_states.onnx   the state output is named "next_states" instead
    int_audio.onnx       the audio output is int64
    double_states.onnx   the state output is float64
    wrong_input.onnx     the frame input is named "audio" instead
    growing_states.onnx  new_states has one element more, so the second run is refused

Usage: make_denoiser_models.py <output folder>
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

FRAME = 480
STATE = 45304


def const(name, values, dtype):
    return numpy_helper.from_array(np.array(values, dtype=dtype), name)


def build(audio_name="enhanced_audio_frame", states_name="new_states", frame_name="input_frame",
          audio_type=TensorProto.FLOAT, states_type=TensorProto.FLOAT, grow=False):
    inits = [
        const("half", 0.5, np.float32),
        const("one", 1.0, np.float32),
        const("per_db", 1.0 / 1024.0, np.float32),
        const("first_start", [0], np.int64),
        const("first_end", [1], np.int64),
        const("batch_axis", [0], np.int64),
    ]
    nodes = [
        helper.make_node("Mul", [frame_name, "half"], ["scaled"]),
        helper.make_node("Slice", ["states", "first_start", "first_end"], ["first_state"]),
        helper.make_node("Add", ["scaled", "first_state"], ["shifted"]),
        helper.make_node("Mul", ["atten_lim_db", "per_db"], ["atten_part"]),
        helper.make_node("Add", ["shifted", "atten_part"], ["audio_flat"]),
        helper.make_node("Unsqueeze", ["audio_flat", "batch_axis"], ["audio_float"]),
        helper.make_node("Add", ["states", "one"], ["states_next"]),
    ]
    if grow:
        inits.append(const("extra", [0.0], np.float32))
        nodes.append(helper.make_node("Concat", ["states_next", "extra"], ["states_float"], axis=0))
    else:
        nodes.append(helper.make_node("Identity", ["states_next"], ["states_float"]))
    nodes.append(helper.make_node("Cast", ["audio_float"], [audio_name], to=audio_type))
    nodes.append(helper.make_node("Cast", ["states_float"], [states_name], to=states_type))
    graph = helper.make_graph(
        nodes,
        "denoiser_stand_in",
        [
            helper.make_tensor_value_info(frame_name, TensorProto.FLOAT, [FRAME]),
            helper.make_tensor_value_info("states", TensorProto.FLOAT, [STATE]),
            helper.make_tensor_value_info("atten_lim_db", TensorProto.FLOAT, [1]),
        ],
        [
            helper.make_tensor_value_info(audio_name, audio_type, [1, FRAME]),
            helper.make_tensor_value_info(states_name, states_type, [STATE + 1 if grow else STATE]),
        ],
        initializer=inits,
    )
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model


VARIANTS = {
    "denoiser.onnx": {},
    "no_enhanced.onnx": {"audio_name": "enhanced"},
    "no_new_states.onnx": {"states_name": "next_states"},
    "int_audio.onnx": {"audio_type": TensorProto.INT64},
    "double_states.onnx": {"states_type": TensorProto.DOUBLE},
    "wrong_input.onnx": {"frame_name": "audio"},
    "growing_states.onnx": {"grow": True},
}

if __name__ == "__main__":
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    for file_name, options in VARIANTS.items():
        onnx.save(build(**options), os.path.join(out_dir, file_name))
