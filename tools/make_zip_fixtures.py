#!/usr/bin/python3
"""Writes zip archives made by Debian's 7-Zip (7zz) for the zip reader's tests,
with the files they hold beside them for comparison.

The folder "model" holds 40 KiB blocks of noise that repeat with small
changes, so matches reach back further than 32 KiB, a long run of one byte,
text, and an empty file. deflate64.zip holds it made with -mm=Deflate64; the
ppmd*.zip archives hold it made with PPMd at several orders, memory sizes and
both restore methods (7-Zip restarts a full model below -mx=7 and cuts it off
from there on). The folder "large" holds 2 MB of text, far more than the
1 MiB models of ppmd-restart.zip and ppmd-cutoff.zip can hold, so theirs fill
up again and again. vocab.ppmd is the raw PPMd data of model/sub/vocab.txt in
ppmd.zip, for damaged copies.

Usage: make_zip_fixtures.py <output folder>
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import zipfile

ARCHIVES = {
    "deflate64.zip": ("model", ["-mm=Deflate64", "-mx=9"]),
    "ppmd.zip": ("model", ["-mm=PPMd", "-mx=9"]),
    "ppmd-mx5.zip": ("model", ["-mm=PPMd", "-mx=5"]),
    "ppmd-o2.zip": ("model", ["-mm=PPMd:o=2:mem=1m"]),
    "ppmd-o16.zip": ("model", ["-mm=PPMd:o=16:mem=16m"]),
    "ppmd-restart.zip": ("large", ["-mx=5", "-mm=PPMd:o=16:mem=1m"]),
    "ppmd-cutoff.zip": ("large", ["-mx=9", "-mm=PPMd:o=8:mem=1m"]),
}


def write_tree(model, rng):
    os.makedirs(os.path.join(model, "sub"))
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


def write_large(large, rng):
    os.makedirs(large)
    words = ["token", "meeting", "speech", "model", "window", "archive", "summary", "transcript"]
    with open(os.path.join(large, "notes.txt"), "w") as f:
        while f.tell() < 2 * 1000 * 1000:
            f.write(words[rng.randrange(len(words))] + " " + str(rng.randrange(100000)) + "\n")


def raw_member(archive, name):
    with zipfile.ZipFile(archive) as z:
        info = z.getinfo(name)
    with open(archive, "rb") as f:
        f.seek(info.header_offset + 26)
        name_size, extra_size = struct.unpack("<HH", f.read(4))
        f.seek(info.header_offset + 30 + name_size + extra_size)
        return f.read(info.compress_size)


def main():
    out = os.path.abspath(sys.argv[1])
    shutil.rmtree(out, ignore_errors=True)
    tree = os.path.join(out, "tree")
    rng = random.Random(104)
    write_tree(os.path.join(tree, "model"), rng)
    write_large(os.path.join(tree, "large"), rng)
    for archive, (folder, options) in ARCHIVES.items():
        subprocess.run(["7zz", "a", "-bd", "-bso0", "-tzip"] + options + [os.path.join(out, archive), folder],
                       cwd=tree, check=True)
    with open(os.path.join(out, "vocab.ppmd"), "wb") as f:
        f.write(raw_member(os.path.join(out, "ppmd.zip"), "model/sub/vocab.txt"))
    open(os.path.join(out, "stamp"), "w").close()


main()
