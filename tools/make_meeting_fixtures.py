#!/usr/bin/python3
"""A short two-sided meeting for the transcription tests.

Writes into OUTPUT_DIR:
  mic.wav, system.wav   48 kHz mono float32 WAV recordings, espeak-ng speech:
                        the microphone speaks at 0.5 s, the system side at 4.0 s
                        (each 7.0 s long, silence elsewhere)
  passthrough_denoiser.onnx
                        a denoiser with the real tensor contract that returns its
                        input frame unchanged and passes its states on

Usage: make_meeting_fixtures.py OUTPUT_DIR
"""
import os
import struct
import subprocess
import sys
import tempfile

import numpy as np
import onnx
from onnx import TensorProto, helper

RATE = 48000
LENGTH = 7.0
FRAME = 480
STATE = 45304


def speech(text, voice, workdir):
    spoken = os.path.join(workdir, voice + ".wav")
    raw = os.path.join(workdir, voice + ".f32")
    subprocess.run(["espeak-ng", "-v", voice, "-s", "150", "-w", spoken, text], check=True)
    subprocess.run(["sox", spoken, "-r", str(RATE), "-e", "floating-point", "-b", "32", "-t", "raw", raw],
                   check=True)
    return np.fromfile(raw, dtype="<f4")


def write_float_wav(path, samples):
    data = samples.astype("<f4").tobytes()
    header = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, 3, 1, RATE, RATE * 4, 4, 32)
    header += b"data" + struct.pack("<I", len(data))
    with open(path, "wb") as out:
        out.write(header + data)


def recording(voice_samples, at_seconds):
    signal = np.zeros(int(LENGTH * RATE), dtype=np.float32)
    start = int(at_seconds * RATE)
    end = min(len(signal), start + len(voice_samples))
    signal[start:end] = voice_samples[:end - start]
    return signal


def passthrough_denoiser(path):
    graph = helper.make_graph(
        [helper.make_node("Identity", ["input_frame"], ["enhanced_audio_frame"]),
         helper.make_node("Mul", ["states", "atten_one"], ["new_states_scaled"]),
         helper.make_node("Identity", ["new_states_scaled"], ["new_states"])],
        "passthrough_denoiser",
        [helper.make_tensor_value_info("input_frame", TensorProto.FLOAT, [FRAME]),
         helper.make_tensor_value_info("states", TensorProto.FLOAT, [STATE]),
         helper.make_tensor_value_info("atten_lim_db", TensorProto.FLOAT, [1])],
        [helper.make_tensor_value_info("enhanced_audio_frame", TensorProto.FLOAT, [FRAME]),
         helper.make_tensor_value_info("new_states", TensorProto.FLOAT, [STATE])],
        initializer=[helper.make_tensor("atten_one", TensorProto.FLOAT, [1], [1.0])])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)], producer_name="velmora-tests")
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, path)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        user = speech("Good morning, shall we start the review?", "en-us", work)
        remote = speech("Yes, the numbers look fine to me.", "en-gb", work)
    write_float_wav(os.path.join(out, "mic.wav"), recording(user, 0.5))
    write_float_wav(os.path.join(out, "system.wav"), recording(remote, 4.0))
    passthrough_denoiser(os.path.join(out, "passthrough_denoiser.onnx"))


if __name__ == "__main__":
    main()
