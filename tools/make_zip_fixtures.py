#!/usr/bin/python3
"""Writes zip archives made by Debian's 7-Zip (7zz) for the zip reader's tests,
with the files they hold beside them for comparison.

The folder "model" holds 40 KiB blocks of noise that repeat with small
changes, so matches reach back further than 32 KiB, a long run of one byte,
text, and an empty file. Each archive holds the folder, made with one method:
deflate64.zip (-mm=Deflate64) and ppmd.zip (-mm=PPMd).

Usage: make_zip_fixtures.py <output folder>
"""
import os
import random
import shutil
import subprocess
import sys

METHODS = {"deflate64.zip": "Deflate64", "ppmd.zip": "PPMd"}


def write_tree(model):
    os.makedirs(os.path.join(model, "sub"))
    rng = random.Random(104)
    noise = bytes(rng.getrandbits(8) for _ in range(40 * 1024))
    weights = b"".join(noise[: 40 * 1024 - i * 7] + bytes([i]) * 300 for i in range(4))
    with open(os.path.join(model, "weights.bin"), "wb") as f:
        f.write(weights * 2)
    with open(os.path.join(model, "sub", "runs.bin"), "wb") as f:
        f.write(b"a" * 200000 + b"b" + b"ab" * 50000)
    words = ["token", "meeting", "speech", "model", "window", "archive", "the", "a"]
    with open(os.path.join(model, "sub", "vocab.txt"), "w") as f:
        for i in range(30000):
            f.write(words[rng.randrange(len(words))] + " " + str(rng.randrange(1000)) + "\n")
    open(os.path.join(model, "empty.txt"), "wb").close()


def main():
    out = sys.argv[1]
    shutil.rmtree(out, ignore_errors=True)
    tree = os.path.join(out, "tree")
    write_tree(os.path.join(tree, "model"))
    for archive, method in METHODS.items():
        subprocess.run(["7zz", "a", "-bd", "-bso0", "-tzip", "-mm=" + method, "-mx=9",
                        os.path.join(os.path.abspath(out), archive), "model"],
                       cwd=tree, check=True)
    open(os.path.join(out, "stamp"), "w").close()


main()
