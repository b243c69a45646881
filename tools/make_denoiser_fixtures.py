#!/usr/bin/python3
"""Speech and noise recordings for the denoiser's quality tests and benchmark.

Writes into OUTPUT_DIR, each 48 kHz mono float32 WAV of the same length (8.0 s):
  clean.wav    espeak-ng speech (two voices, pauses between the sentences),
               starting after 0.5 s of digital silence, peak 0.5
  white.wav    white Gaussian noise
  pink.wav     pink noise: 1/f power from 20 Hz to 20 kHz
  babble.wav   babble-like noise: ten espeak-ng talkers at once, each with its own
               voice, pitch, rate and start, so that no one of them stands out
The noise files have unit mean power; the tests scale them to the SNR they need.
The noise is seeded, so every build writes the same files.

Usage: make_denoiser_fixtures.py OUTPUT_DIR
"""
import os
import struct
import subprocess
import sys
import tempfile

import numpy as np

RATE = 48000
LENGTH = int(8.0 * RATE)
LEAD = int(0.5 * RATE)

SENTENCES = [
    ("en-us", "Good morning everyone, let us look at the numbers for the second quarter."),
    ("en-gb", "The results are better than we expected, but the costs went up as well."),
    ("en-us", "Could you send me the report before Friday, please?"),
]

BABBLE = [
    ("en-us", 40, 160, "We should move the meeting to Thursday afternoon if that works for the team."),
    ("en-gb", 55, 140, "I have been thinking about the budget and I am not sure we can afford it."),
    ("en-us", 70, 175, "The new office is much closer to the station, which helps a lot."),
    ("en-gb", 30, 150, "Did anyone see the message from the client about the delivery date?"),
    ("de", 50, 155, "Wir haben die Zahlen gestern noch einmal gründlich geprüft."),
    ("fr", 60, 165, "Nous devons encore finir la présentation pour demain matin."),
    ("en-us", 20, 145, "Let me check my calendar and I will get back to you later today."),
    ("es", 45, 170, "La reunión empieza a las diez y termina antes del almuerzo."),
    ("en-gb", 80, 160, "That sounds like a good plan, as long as the tests pass first."),
    ("it", 35, 150, "Abbiamo bisogno di più tempo per controllare tutti i dati."),
]


def speak(text, voice, pitch, speed, workdir, name):
    spoken = os.path.join(workdir, name + ".wav")
    raw = os.path.join(workdir, name + ".f32")
    subprocess.run(["espeak-ng", "-v", voice, "-p", str(pitch), "-s", str(speed), "-w", spoken, text], check=True)
    subprocess.run(["sox", spoken, "-r", str(RATE), "-e", "floating-point", "-b", "32", "-t", "raw", raw],
                   check=True)
    return np.fromfile(raw, dtype="<f4").astype(np.float64)


def write_float_wav(path, samples):
    data = samples.astype("<f4").tobytes()
    header = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, 3, 1, RATE, RATE * 4, 4, 32)
    header += b"data" + struct.pack("<I", len(data))
    with open(path, "wb") as out:
        out.write(header + data)


def clean_speech(workdir):
    signal = np.zeros(LENGTH)
    at = LEAD
    for i, (voice, text) in enumerate(SENTENCES):
        spoken = speak(text, voice, 50, 165, workdir, "clean%d" % i)
        end = min(LENGTH, at + len(spoken))
        signal[at:end] = spoken[:end - at]
        at = end + int(0.3 * RATE)
        if at >= LENGTH:
            break
    return signal * (0.5 / np.max(np.abs(signal)))


def unit_power(noise):
    return noise / np.sqrt(np.mean(noise ** 2))


def pink(rng):
    # White noise shaped in the frequency domain, over the audio band only.
    spectrum = np.fft.rfft(rng.standard_normal(LENGTH))
    freqs = np.fft.rfftfreq(LENGTH, 1.0 / RATE)
    band = (freqs >= 20.0) & (freqs <= 20000.0)
    spectrum[band] /= np.sqrt(freqs[band])
    spectrum[~band] = 0.0
    return np.fft.irfft(spectrum, LENGTH)


def babble(rng, workdir):
    noise = np.zeros(LENGTH)
    for i, (voice, pitch, speed, text) in enumerate(BABBLE):
        talker = speak(text, voice, pitch, speed, workdir, "babble%d" % i)
        talker /= np.sqrt(np.mean(talker ** 2))
        # Each talker repeats from its own random start, so all talk the whole time.
        loops = np.tile(talker, LENGTH // len(talker) + 2)
        start = int(rng.integers(0, len(talker)))
        noise += loops[start:start + LENGTH]
    return noise


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rng = np.random.default_rng(20261217)
    with tempfile.TemporaryDirectory() as work:
        write_float_wav(os.path.join(out, "clean.wav"), clean_speech(work))
        write_float_wav(os.path.join(out, "white.wav"), unit_power(rng.standard_normal(LENGTH)))
        write_float_wav(os.path.join(out, "pink.wav"), unit_power(pink(rng)))
        write_float_wav(os.path.join(out, "babble.wav"), unit_power(babble(rng, work)))


if __name__ == "__main__":
    main()
