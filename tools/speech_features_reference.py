#!/usr/bin/python3
"""Reference log-mel features in float64, written from the recipe alone.

Writes, for each case, <case>.input.f32 (the samples, float32 little-endian)
and <case>.expected.f64 (frames x bins, float64 little-endian; NaN marks
a constant column, whose values only have to be equal to each other) plus an index
file cases.txt with one line per case: name sample_rate channels mel_bins frames.
Usage: speech_features_reference.py OUTPUT_DIR
"""
import os
import sys

import numpy as np

RATE = 16000
HOP = 160
FFT = 512
WINDOW = 400
PREEMPH = 0.97


def features(samples, channels, mel_bins):
    x = np.asarray(samples, dtype=np.float64)
    if channels > 1:
        groups = [x[i:i + channels] for i in range(0, len(x), channels)]
        x = np.array([g.sum() / channels for g in groups])
    y = np.empty_like(x)
    y[0] = x[0]
    y[1:] = x[1:] - PREEMPH * x[:-1]
    k = np.arange(WINDOW)
    w = 0.5 - 0.5 * np.cos(2.0 * np.pi * k / (WINDOW - 1))
    frames = (len(y) - WINDOW) // HOP + 1
    bins = FFT // 2 + 1
    power = np.zeros((bins, frames))
    for t in range(frames):
        buffer = np.zeros(FFT, dtype=np.complex128)
        buffer[:WINDOW] = y[t * HOP:t * HOP + WINDOW] * w
        spectrum = np.fft.fft(buffer)[:bins]
        power[:, t] = np.abs(spectrum) ** 2

    def mel(f):
        return 2595.0 * np.log10(1.0 + f / 700.0)

    top = mel(RATE / 2)
    points = np.array([top * i / (mel_bins + 1) for i in range(mel_bins + 2)])
    hz = 700.0 * (10.0 ** (points / 2595.0) - 1.0)
    bank = np.zeros((mel_bins, bins))
    for m in range(mel_bins):
        left, centre, right = hz[m], hz[m + 1], hz[m + 2]
        for j in range(bins):
            f = j * (RATE / FFT)
            if left <= f <= centre:
                bank[m, j] = (f - left) / (centre - left)
            elif centre < f <= right:
                bank[m, j] = (right - f) / (right - centre)
    energies = bank @ power
    logs = np.log(np.maximum(energies, 1e-10)).T
    mean = logs.mean(axis=0)
    spread = np.sqrt(((logs - mean) ** 2).mean(axis=0))
    std = np.maximum(spread, 1e-10)
    result = (logs - mean) / std
    # A constant column (a filter that no FFT bin reaches, or log floor in every
    # frame) normalises to whatever float32 rounding of its mean leaves; only
    # its constancy is defined, so it is marked NaN here.
    if logs.shape[0] > 1:
        result[:, spread < 1e-6] = np.nan
    return result


def speech_like(length, seed):
    rng = np.random.RandomState(seed)
    n = np.arange(length)
    tone = 0.4 * np.sin(2 * np.pi * 220.0 * n / RATE) + 0.2 * np.sin(2 * np.pi * 1375.0 * n / RATE)
    envelope = 0.5 + 0.5 * np.sin(2 * np.pi * 3.0 * n / RATE)
    return (tone * envelope + 0.05 * rng.standard_normal(length)).astype(np.float32)


CASES = [
    # name, samples, channels, mel bins
    ("one_second_80", speech_like(16000, 1), 1, 80),
    ("one_second_128", speech_like(16000, 2), 1, 128),
    ("two_frames_560", speech_like(560, 3), 1, 80),
    ("one_frame_559", speech_like(559, 4), 1, 128),
    ("stereo_odd_tail", speech_like(2 * 3200 + 1, 5), 2, 80),
    ("quiet_noise", (1e-4 * np.random.RandomState(6).standard_normal(8000)).astype(np.float32), 1, 128),
]


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    lines = []
    for name, samples, channels, mel_bins in CASES:
        expected = features(samples.astype(np.float64), channels, mel_bins)
        samples.astype("<f4").tofile(os.path.join(out, name + ".input.f32"))
        expected.astype("<f8").tofile(os.path.join(out, name + ".expected.f64"))
        lines.append(f"{name} {RATE} {channels} {mel_bins} {expected.shape[0]}")
    with open(os.path.join(out, "cases.txt"), "w") as index:
        index.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
