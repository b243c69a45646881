#!/usr/bin/python3
"""Writes the shipped denoiser: a classical streaming noise suppressor as an ONNX graph.

Tensor contract (float32, names exact): inputs "input_frame" [480], "states" [45304],
"atten_lim_db" [1]; outputs "enhanced_audio_frame" [480] and "new_states" [45304].

Per frame of 480 samples (the hop, 10 ms at 48 kHz):
  1. Analysis: the previous and the current frame (960 samples) under a sqrt-Hann
     window, zero-padded to 1024, a real DFT (513 bins).
  2. Noise power per bin by minimum statistics: the periodogram smoothed over time,
     its minimum over 8 sub-windows of 16 frames (1.28 s), times a bias factor.
  3. Decision-directed a-priori SNR and a Wiener gain, floored at the smaller
     attenuation of "atten_lim_db" (at least 0 dB) and the suppressor's own limit.
  4. Synthesis: the inverse DFT under the same window and overlap-add with the tail
     of the previous frame. With a gain of 1 the output is the input delayed by
     exactly one frame (480 samples).

The transforms are fixed matrices in the four-step form (32 x 32 products and a
twiddle between them): on one core the whole model runs at a half to a third of the
speed with ONNX Runtime's DFT operator in their place, and at a quarter with one dense
960 x 962 matrix each way.

State layout (the rest of the 45,304 floats stays zero and is passed on):
  [0, 480)           previous input frame
  [480, 960)         overlap tail of the previous synthesis
  then 513 each      smoothed periodogram, minimum of the current sub-window,
                     previous clean-speech power estimate
  then 8 x 513       minima of the last 8 complete sub-windows, oldest first
  then 1 each        frame phase within the sub-window, frames seen (capped)
Digital silence stays exactly zero: every step multiplies the spectrum.

Usage: make_denoiser.py <output .onnx file>
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

HOP = 480
WINDOW = 2 * HOP
SIZE = 1024              # the transform: the window zero-padded to a power of two
RADIX = 32               # SIZE = RADIX * RADIX
HALF_COLUMNS = RADIX // 2 + 1
BINS = SIZE // 2 + 1
STATE = 45304

SMOOTHING = 0.75         # of the periodogram, per frame
SUB_WINDOW = 16          # frames per minimum-statistics sub-window
SUB_WINDOWS = 8          # sub-windows in the minimum search (1.28 s)
BIAS = 2.3               # the minimum of a smoothed periodogram underestimates the mean
DECISION_DIRECTED = 0.88
XI_MIN = 10.0 ** (-25.0 / 10.0)
OWN_LIMIT_DB = 25.0
EPSILON = 1e-12          # keeps silent bins away from 0/0
EMPTY = 1e30             # a sub-window minimum not yet measured

# State offsets.
PREV = 0
TAIL = PREV + HOP
POWER = TAIL + HOP
CURRENT_MIN = POWER + BINS
CLEAN = CURRENT_MIN + BINS
MINIMA = CLEAN + BINS
PHASE = MINIMA + SUB_WINDOWS * BINS
SEEN = PHASE + 1
USED = SEEN + 1
assert USED <= STATE


def window():
    # sqrt-Hann over the two frames, zero over the padding.
    n = np.arange(WINDOW)
    padded = np.zeros(SIZE)
    padded[:WINDOW] = np.sqrt(0.5 - 0.5 * np.cos(2.0 * np.pi * n / WINDOW))
    return padded


def forward_matrices():
    """The 1024-point real DFT in four steps on a 32 x 32 grid: sample 32*a + b sits at
    [a, b], bin c + 32*d comes out at [c, d] (d up to 16 for the 513 bins)."""
    r = np.arange(RADIX)
    d = np.arange(HALF_COLUMNS)
    columns = np.concatenate([np.cos(2 * np.pi * np.outer(r, r) / RADIX),
                              -np.sin(2 * np.pi * np.outer(r, r) / RADIX)], axis=0)        # [64, 32]
    twiddle = np.exp(-2j * np.pi * np.outer(r, r) / SIZE)                                 # [c, b]
    cos = np.cos(2 * np.pi * np.outer(r, d) / RADIX)
    sin = -np.sin(2 * np.pi * np.outer(r, d) / RADIX)
    rows = np.block([[cos, sin], [-sin, cos]])                                            # [64, 34]
    return columns, twiddle, rows


def inverse_matrices():
    """The inverse: bins 32*a + b at [a, b] (a up to 16), sample c + 32*d out at [c, d];
    only the real part is formed, with the weights of a one-sided spectrum."""
    r = np.arange(RADIX)
    a = np.arange(HALF_COLUMNS)
    cos = np.cos(2 * np.pi * np.outer(r, a) / RADIX)
    sin = np.sin(2 * np.pi * np.outer(r, a) / RADIX)
    columns = np.block([[cos, -sin], [sin, cos]])                                         # [64, 34]
    twiddle = np.exp(2j * np.pi * np.outer(r, r) / SIZE)                                  # [c, b]
    rows = np.concatenate([np.cos(2 * np.pi * np.outer(r, r) / RADIX),
                           -np.sin(2 * np.pi * np.outer(r, r) / RADIX)], axis=0)          # [64, 32]
    weight = np.full(BINS, 2.0 / SIZE)
    weight[0] = weight[-1] = 1.0 / SIZE
    return columns, twiddle, rows, weight


class Graph:
    def __init__(self):
        self.nodes = []
        self.inits = []
        self.count = 0

    def const(self, values, dtype=np.float32):
        self.count += 1
        name = "c%d" % self.count
        self.inits.append(numpy_helper.from_array(np.array(values, dtype=dtype), name))
        return name

    def op(self, kind, inputs, output=None, **attrs):
        if output is None:
            self.count += 1
            output = "t%d" % self.count
        self.nodes.append(helper.make_node(kind, inputs, [output], **attrs))
        return output

    def twiddled(self, grid, twiddle):
        """[64, 32] real parts over imaginary parts, times the complex [32, 32] twiddle,
        as [32, 64]: real parts beside imaginary parts."""
        re = self.op("Slice", [grid, self.const([0], np.int64), self.const([RADIX], np.int64)])
        im = self.op("Slice", [grid, self.const([RADIX], np.int64), self.const([2 * RADIX], np.int64)])
        tr = self.const(twiddle.real.astype(np.float32))
        ti = self.const(twiddle.imag.astype(np.float32))
        out_re = self.op("Sub", [self.op("Mul", [re, tr]), self.op("Mul", [im, ti])])
        out_im = self.op("Add", [self.op("Mul", [re, ti]), self.op("Mul", [im, tr])])
        return self.op("Concat", [out_re, out_im], axis=1)

    def state(self, start, length):
        return self.op("Slice", ["states", self.const([start], np.int64), self.const([start + length], np.int64)])


def build():
    g = Graph()
    prev = g.state(PREV, HOP)
    tail = g.state(TAIL, HOP)
    power = g.state(POWER, BINS)
    current_min = g.state(CURRENT_MIN, BINS)
    clean = g.state(CLEAN, BINS)
    minima = g.op("Reshape", [g.state(MINIMA, SUB_WINDOWS * BINS), g.const([SUB_WINDOWS, BINS], np.int64)])
    phase = g.state(PHASE, 1)
    seen = g.state(SEEN, 1)
    rest = g.op("Slice", ["states", g.const([USED], np.int64), g.const([np.iinfo(np.int64).max], np.int64)])

    # Analysis: [2, 513] real and imaginary parts.
    columns, twiddle, rows = forward_matrices()
    padded = g.op("Concat", [prev, "input_frame", g.const(np.zeros(SIZE - WINDOW))], axis=0)
    grid = g.op("Reshape", [g.op("Mul", [padded, g.const(window())]), g.const([RADIX, RADIX], np.int64)])
    stepped = g.op("MatMul", [g.twiddled(g.op("MatMul", [g.const(columns), grid]), twiddle), g.const(rows)])
    halves = g.op("Reshape", [stepped, g.const([RADIX, 2, HALF_COLUMNS], np.int64)])
    bins = g.op("Reshape", [g.op("Transpose", [halves], perm=[1, 2, 0]), g.const([2, RADIX * HALF_COLUMNS], np.int64)])
    spectrum = g.op("Slice", [bins, g.const([0], np.int64), g.const([BINS], np.int64), g.const([1], np.int64)])
    periodogram = g.op("ReduceSum", [g.op("Mul", [spectrum, spectrum]), g.const([0], np.int64)], keepdims=0)

    # Minimum statistics; the first frame starts the smoothing from its own periodogram.
    started = g.op("Cast", [g.op("Greater", [seen, g.const([0.0])])], to=TensorProto.FLOAT)
    keep = g.op("Mul", [started, g.const([SMOOTHING])])
    power_next = g.op("Add", [g.op("Mul", [keep, power]),
                              g.op("Mul", [g.op("Sub", [g.const([1.0]), keep]), periodogram])])
    sub_window_start = g.op("Equal", [phase, g.const([0.0])])
    current_min_next = g.op("Where", [sub_window_start, power_next, g.op("Min", [current_min, power_next])])
    filled_from = (SUB_WINDOWS - np.arange(SUB_WINDOWS)) * SUB_WINDOW      # slot j holds a minimum from then on
    empty = g.op("Less", [seen, g.const(filled_from.reshape(SUB_WINDOWS, 1).astype(np.float32))])
    known = g.op("ReduceMin", [g.op("Where", [empty, g.const([EMPTY]), minima])], axes=[0], keepdims=0)
    noise = g.op("Add", [g.op("Mul", [g.op("Min", [known, current_min_next]), g.const([BIAS])]), g.const([EPSILON])])

    # Decision-directed a-priori SNR, Wiener gain with its floor.
    posterior = g.op("Div", [periodogram, noise])
    ml = g.op("Relu", [g.op("Sub", [posterior, g.const([1.0])])])
    prior = g.op("Add", [g.op("Mul", [g.op("Div", [clean, noise]), g.const([DECISION_DIRECTED])]),
                         g.op("Mul", [ml, g.const([1.0 - DECISION_DIRECTED])])])
    prior = g.op("Max", [prior, g.const([XI_MIN])])
    wiener = g.op("Div", [prior, g.op("Add", [prior, g.const([1.0])])])
    limit_db = g.op("Min", [g.op("Max", ["atten_lim_db", g.const([0.0])]), g.const([OWN_LIMIT_DB])])
    floor = g.op("Exp", [g.op("Mul", [limit_db, g.const([-np.log(10.0) / 20.0])])])
    gain = g.op("Max", [wiener, floor])
    clean_next = g.op("Mul", [g.op("Mul", [gain, gain]), periodogram])

    # Synthesis and overlap-add.
    columns, twiddle, rows, weight = inverse_matrices()
    cleaned = g.op("Mul", [spectrum, g.op("Mul", [gain, g.const(weight)])])
    cleaned = g.op("Concat", [cleaned, g.const(np.zeros((2, RADIX * HALF_COLUMNS - BINS)))], axis=1)
    grid = g.op("Reshape", [cleaned, g.const([2 * HALF_COLUMNS, RADIX], np.int64)])
    stepped = g.op("MatMul", [g.twiddled(g.op("MatMul", [g.const(columns), grid]), twiddle), g.const(rows)])
    samples = g.op("Reshape", [g.op("Transpose", [stepped], perm=[1, 0]), g.const([SIZE], np.int64)])
    synthesis = g.op("Mul", [g.op("Slice", [samples, g.const([0], np.int64), g.const([WINDOW], np.int64)]),
                             g.const(window()[:WINDOW])])
    first = g.op("Slice", [synthesis, g.const([0], np.int64), g.const([HOP], np.int64)])
    tail_next = g.op("Slice", [synthesis, g.const([HOP], np.int64), g.const([WINDOW], np.int64)])
    g.op("Add", [tail, first], "enhanced_audio_frame")

    # A complete sub-window's minimum joins the list; the oldest leaves it.
    sub_window_end = g.op("Equal", [phase, g.const([SUB_WINDOW - 1.0])])
    newest = g.op("Unsqueeze", [current_min_next, g.const([0], np.int64)])
    older = g.op("Slice", [minima, g.const([1], np.int64), g.const([SUB_WINDOWS], np.int64)])
    shifted = g.op("Concat", [older, newest], axis=0)
    minima_next = g.op("Reshape", [g.op("Where", [sub_window_end, shifted, minima]),
                                   g.const([SUB_WINDOWS * BINS], np.int64)])
    phase_next = g.op("Mod", [g.op("Add", [phase, g.const([1.0])]), g.const([float(SUB_WINDOW)])], fmod=1)
    seen_next = g.op("Min", [g.op("Add", [seen, g.const([1.0])]), g.const([float(SUB_WINDOWS * SUB_WINDOW)])])
    g.op("Concat", ["input_frame", tail_next, power_next, current_min_next, clean_next, minima_next, phase_next,
                    seen_next, rest], "new_states", axis=0)

    graph = helper.make_graph(
        g.nodes, "velmora_noise_suppressor",
        [helper.make_tensor_value_info("input_frame", TensorProto.FLOAT, [HOP]),
         helper.make_tensor_value_info("states", TensorProto.FLOAT, [STATE]),
         helper.make_tensor_value_info("atten_lim_db", TensorProto.FLOAT, [1])],
        [helper.make_tensor_value_info("enhanced_audio_frame", TensorProto.FLOAT, [HOP]),
         helper.make_tensor_value_info("new_states", TensorProto.FLOAT, [STATE])],
        initializer=g.inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)], producer_name="velmora")
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model


if __name__ == "__main__":
    out = sys.argv[1]
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    onnx.save(build(), out)
