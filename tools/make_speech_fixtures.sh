#!/bin/sh
# Writes two small meeting recordings made with espeak-ng and sox into $1:
# user.wav and remote.wav, 48 kHz mono 32-bit float, spoken phrases with digital
# silence (exact zeros) between them.
set -eu
out=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

# phrase <name> <voice> <text>: one phrase at 48 kHz float.
phrase() {
  espeak-ng -v "$2" -s 160 -w "$work/$1.raw.wav" "$3"
  sox "$work/$1.raw.wav" -e floating-point -b 32 -c 1 "$work/$1.wav" rate 48000
}
# silence <name> <seconds>: exact zeros at 48 kHz float.
silence() {
  sox -n -r 48000 -c 1 -e floating-point -b 32 "$work/$1.wav" trim 0 "$2"
}

phrase u1 en-us "Good morning, shall we begin the review?"
phrase u2 en-us "The budget is ready."
phrase r1 en-gb "Yes, please go ahead."
phrase r2 en-gb "Thank you, that sounds fine."
silence lead_u 0.5
silence gap_u 2.0
silence lead_r 3.0
silence gap_r 1.5
silence tail 0.6

sox "$work/lead_u.wav" "$work/u1.wav" "$work/gap_u.wav" "$work/u2.wav" "$work/tail.wav" \
  -e floating-point -b 32 "$out/user.wav"
sox "$work/lead_r.wav" "$work/r1.wav" "$work/gap_r.wav" "$work/r2.wav" "$work/tail.wav" \
  -e floating-point -b 32 "$out/remote.wav"
