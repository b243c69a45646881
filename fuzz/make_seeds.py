#!/usr/bin/env python3
"""Writes the generated seed corpora of the fuzz targets: WAV files, zip archives
(Python's zipfile, the zstd tool for Zstandard members, 7-Zip for Deflate64
and PPMd ones), the raw Deflate64 and PPMd members of 7-Zip's archives for
the decoder targets, and the two-part inputs of the tokenizer targets.

Usage: make_seeds.py <corpus folder> <zstd program> <7-Zip program>
"""
import io
import math
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def wav(tag, channels, rate, bits, frames, valid_bits=None, extensible_sub=None, riff_size=None,
        data_size=None, extra_chunk=None):
    container = bits // 8
    block = channels * container
    data = bytearray()
    for i in range(frames * channels):
        x = math.sin(i * 0.05) * 0.8
        if tag == 3 or extensible_sub == 3:
            data += struct.pack('<f' if bits == 32 else '<d', x)
        elif bits == 8:
            data += bytes([int(128 + x * 127)])
        else:
            full = (1 << ((valid_bits or bits) - 1)) - 1
            value = int(x * full) << (bits - (valid_bits or bits))
            data += value.to_bytes(container, 'little', signed=True)
    if extensible_sub is not None:
        guid = struct.pack('<H', extensible_sub) + bytes.fromhex('000000001000800000aa00389b71')
        fmt = struct.pack('<HHIIHHHHI', 0xFFFE, channels, rate, rate * block, block, bits, 22,
                          valid_bits or bits, 0) + guid
    else:
        fmt = struct.pack('<HHIIHH', tag, channels, rate, rate * block, block, bits)
    body = b'WAVE' + b'fmt ' + struct.pack('<I', len(fmt)) + fmt
    if extra_chunk is not None:
        body += b'LIST' + struct.pack('<I', len(extra_chunk)) + extra_chunk + b'\0' * (len(extra_chunk) & 1)
    body += b'data' + struct.pack('<I', len(data) if data_size is None else data_size) + data
    return b'RIFF' + struct.pack('<I', len(body) if riff_size is None else riff_size) + body


def wav_seeds():
    return {
        'pcm16_mono_48k.wav': wav(1, 1, 48000, 16, 600),
        'pcm16_stereo_44k.wav': wav(1, 2, 44100, 16, 700),
        'float32_mono_44k_blocks.wav': wav(3, 1, 44100, 32, 20000),
        'pcm8_mono_8k.wav': wav(1, 1, 8000, 8, 300),
        'pcm24_mono_16k.wav': wav(1, 1, 16000, 24, 600),
        'pcm32_three_channels.wav': wav(1, 3, 22050, 32, 300),
        'float32_mono_48k.wav': wav(3, 1, 48000, 32, 600),
        'float64_stereo_96k.wav': wav(3, 2, 96000, 64, 600),
        'extensible_24_in_32.wav': wav(0, 1, 32000, 32, 600, valid_bits=24, extensible_sub=1),
        'extensible_float.wav': wav(0, 2, 48000, 32, 600, extensible_sub=3),
        'odd_chunk_before_data.wav': wav(1, 1, 24000, 16, 600, extra_chunk=b'INFOabc'),
        'still_recording.wav': wav(3, 1, 48000, 32, 600, riff_size=0, data_size=0),
        'data_size_past_end.wav': wav(1, 1, 11025, 16, 200, data_size=0x7FFFFFFF),
    }


def raw_zip(members):
    """A zip of (name, method, flags, payload, crc, size) members, written by hand for
    what zipfile cannot write: Zstandard members and the encryption flag."""
    out = bytearray()
    central = bytearray()
    for name, method, flags, payload, crc, size in members:
        offset = len(out)
        encoded = name.encode()
        out += struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, flags, method, 0, 0, crc, len(payload), size,
                           len(encoded), 0) + encoded + payload
        central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 0x031E, 20, flags, method, 0, 0, crc,
                               len(payload), size, len(encoded), 0, 0, 0, 0, 0o100644 << 16, offset) + encoded
    count = len(members)
    end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, count, count, len(central), len(out), 0)
    return bytes(out + central + end)


def zstd(zstd_program, data):
    return subprocess.run([zstd_program, '-q', '-c', '-19'], input=data, stdout=subprocess.PIPE,
                          check=True).stdout


def zipfile_archive(method, entries, comment=b'', force_zip64=False, stream=False):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, 'w', compression=method) as archive:
        archive.comment = comment
        for name, data, mode in entries:
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 2, 3, 4, 6))
            info.compress_type = method
            if mode is not None:
                info.external_attr = mode << 16
            if stream or force_zip64:
                with archive.open(info, 'w', force_zip64=force_zip64) as member:
                    member.write(data)
            else:
                archive.writestr(info, data)
    return buffer.getvalue()


class Unseekable(io.RawIOBase):
    """Makes zipfile write data descriptors, as a streaming writer does."""

    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)


def streamed_archive(entries):
    sink = Unseekable()
    with zipfile.ZipFile(sink, 'w', compression=zipfile.ZIP_DEFLATED) as archive:
        for name, data in entries:
            with archive.open(zipfile.ZipInfo(name, date_time=(2024, 1, 2, 3, 4, 6)), 'w') as member:
                member.write(data)
    return bytes(sink.data)


def zip_seeds(zstd_program):
    text = b'tokens and weights ' * 40
    files = [('model/', b'', 0o40755), ('model/vocab.txt', b'hello 0\nworld 1\n', 0o100644),
             ('model/run.sh', b'#!/bin/sh\n', 0o104755), ('../escape.txt', b'x', None)]
    seeds = {
        'stored.zip': zipfile_archive(zipfile.ZIP_STORED, files),
        'deflate.zip': zipfile_archive(zipfile.ZIP_DEFLATED, [('a.txt', text, None), ('b/c.bin', bytes(range(256)), None)]),
        'bzip2.zip': zipfile_archive(zipfile.ZIP_BZIP2, [('a.txt', text, None)]),
        'lzma.zip': zipfile_archive(zipfile.ZIP_LZMA, [('a.txt', text, None), ('empty', b'', None)]),
        'zip64.zip': zipfile_archive(zipfile.ZIP_DEFLATED, [('big.txt', text, None)], force_zip64=True),
        'comment.zip': zipfile_archive(zipfile.ZIP_STORED, [('a', b'a', None)], comment=b'PK\x05\x06 in a comment'),
        'empty.zip': zipfile_archive(zipfile.ZIP_STORED, []),
        'data_descriptor.zip': streamed_archive([('a.txt', text), ('b.txt', b'b' * 100)]),
        'self_extracting.zip': b'#!/bin/sh\nexit 0\n' + zipfile_archive(zipfile.ZIP_DEFLATED, [('a.txt', text, None)]),
        # Sound, but unpacks past the unzip target's file size limit: the write must fail, not the fuzzer.
        'past_size_limit.zip': zipfile_archive(zipfile.ZIP_DEFLATED, [('zeros.bin', bytes(1 << 20), None)]),
    }
    crc = zlib.crc32(text)
    seeds['zstd.zip'] = raw_zip([('a.txt', 93, 0, zstd(zstd_program, text), crc, len(text)),
                                 ('old.txt', 20, 0, zstd(zstd_program, b'old'), zlib.crc32(b'old'), 3)])
    seeds['encrypted.zip'] = raw_zip([('secret', 0, 1, b'\0' * 12 + b'x', zlib.crc32(b'x'), 1)])
    seeds['deflate64.zip'] = raw_zip([('a', 9, 0, b'\x03\x00', 0, 0)])
    return seeds


def seven_zip_members(seven_zip):
    """Archives made by 7-Zip, with their raw members: Deflate64 at its fastest and
    strongest on contents whose matches reach back beyond 32 KiB, and PPMd at every
    order with both ways to go on when the model is full (below -mx=7 7-Zip
    restarts it, from there on it cuts it off), on contents that fill its 1 MiB."""
    rng = random.Random(32)
    noise = bytes(rng.getrandbits(8) for _ in range(40 * 1024))
    words = [b'token', b'meeting', b'speech', b'model', b'window', b'the', b'a']
    text = b''.join(rng.choice(words) + b' %d\n' % rng.randrange(1000) for _ in range(800))
    # About 100 KB of text with numbers up to 100,000 fills a 1 MiB model of order 16.
    full = b''.join(rng.choice(words) + b' %d\n' % rng.randrange(100000) for _ in range(9000))
    contents = {
        'far.bin': noise + b'\x01' * 300 + noise[: 40 * 1024 - 9],
        'text.txt': text,
        'full.txt': full,
    }
    made = [('deflate64-mx1', 'far.bin', ['-mm=Deflate64', '-mx=1']),
            ('deflate64-mx9', 'far.bin', ['-mm=Deflate64', '-mx=9']),
            ('deflate64-text', 'text.txt', ['-mm=Deflate64', '-mx=9']),
            ('ppmd-restart', 'full.txt', ['-mx=5', '-mm=PPMd:o=16:mem=1m']),
            ('ppmd-cutoff', 'full.txt', ['-mx=9', '-mm=PPMd:o=16:mem=1m'])]
    made += [('ppmd-o%d' % order, 'text.txt', ['-mm=PPMd:o=%d:mem=1m' % order]) for order in range(2, 17)]
    archives, members = {}, {}
    work = tempfile.mkdtemp(prefix='velmora-seeds-')
    try:
        for name, data in contents.items():
            with open(os.path.join(work, name), 'wb') as f:
                f.write(data)
        for name, source, options in made:
            archive = os.path.join(work, name + '.zip')
            subprocess.run([seven_zip, 'a', '-bd', '-bso0', '-tzip'] + options + [archive, source], cwd=work,
                           check=True)
            with open(archive, 'rb') as f:
                archives[name + '.zip'] = f.read()
            with zipfile.ZipFile(archive) as z:
                info = z.getinfo(source)
            raw = archives[name + '.zip']
            name_size, extra_size = struct.unpack('<HH', raw[info.header_offset + 26:info.header_offset + 30])
            start = info.header_offset + 30 + name_size + extra_size
            members[name] = raw[start:start + info.compress_size]
    finally:
        shutil.rmtree(work)
    return archives, members


def decoder_seeds(members, prefix):
    """A decoder target's input: two bytes that choose its piece sizes, then the member."""
    seeds = {}
    for name, member in members.items():
        if name.startswith(prefix):
            seeds[name] = b'\0\0' + member
            seeds[name + '-pieces'] = b'\x35\x9a' + member
    return seeds


def link_seeds():
    """Archives that try to climb out through the links the unzip target plants."""
    files = [('link/escaped.txt', b'x', 0o100644), ('file_link', b'y', 0o100644), ('link/', b'', 0o40777),
             ('./link/../link/deeper/z', b'z', None), ('ok/', b'', 0o40500), ('ok/inner.txt', b'i', 0o100444)]
    return {'links.zip': zipfile_archive(zipfile.ZIP_STORED, files),
            'link_modes.zip': zipfile_archive(zipfile.ZIP_DEFLATED, [('link', b'', 0o40000), ('file_link', b'', 0o104777)])}


def bpe_seeds():
    texts = ['Hello world, 12 abc<|im_end|>', 'ça va? <tool>\n\n  x', '\u00e9\u0301 ab abc 2024\r\n']
    jsons = [os.path.join(HERE, 'seeds', 'bpe_encoder', 'bpe_split_digits.json'),
             os.path.join(ROOT, 'tests', 'llm', 'engine', 'tiny_llm', 'tokenizer.json'),
             os.path.join(ROOT, 'tests', 'llm', 'engine', 'tiny_llm', 'tokenizer_string_merges.json')]
    seeds = {}
    for j, path in enumerate(jsons):
        with open(path, 'rb') as f:
            head = f.read()
        for t, text in enumerate(texts):
            seeds['bpe_%d_%d' % (j, t)] = head + b'\0' + text.encode()
    return seeds


def decode_seeds():
    seeds = {}
    folder = os.path.join(HERE, 'seeds', 'tokenizer_decode')
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), 'rb') as f:
            head = f.read()
        ids = struct.pack('<6I', 3, 1, 0xFFFFFFFF, 5, 2, 1 << 20)
        seeds[name + '.ids'] = head + b'\0' + ids
    return seeds


def json_writer_seeds():
    generator = random.Random(7)
    seeds = {'nan': struct.pack('<f', math.nan) + b'\x01\x02', 'tiny': struct.pack('<f', 1e-7) + b'\x03'}
    for i in range(6):
        seeds['program_%d' % i] = bytes(generator.randrange(256) for _ in range(64 * (i + 1)))
    return seeds


def denoiser_seeds():
    """A piece-size byte, then float samples: speech-like tones in noise, silence,
    full-scale square waves, lone clicks and values out of range."""
    generator = random.Random(7)
    def floats(values):
        return b''.join(struct.pack('<f', v) for v in values)
    tones = [0.4 * math.sin(i * 0.031) * math.sin(i * 0.0007) + 0.05 * generator.uniform(-1, 1)
             for i in range(4000)]
    return {
        'tones_in_noise': bytes([127]) + floats(tones),
        'silence': bytes([0]) + floats([0.0] * 960),
        'square': bytes([255]) + floats(([1.0] * 240 + [-1.0] * 240) * 4),
        'click': bytes([3]) + floats([0.0] * 2000 + [1.0] + [0.0] * 1999),
        'out_of_range': bytes([50]) + floats([math.inf, -math.inf, math.nan, 3e38, -3e38, 1e-45] * 100),
    }


def model_folder_seeds():
    """config.json, genai_config.json and generation_config.json, split by NUL bytes."""
    with open(os.path.join(ROOT, 'tests', 'llm', 'engine', 'tiny_llm', 'config.json'), 'rb') as f:
        own = f.read()
    export = (b'{"model_type": "qwen2", "num_hidden_layers": 2, "num_attention_heads": 4, '
              b'"num_key_value_heads": 2, "hidden_size": 32, "vocab_size": 300, '
              b'"max_position_embeddings": 256, "eos_token_id": [1, 2]}')
    genai = (b'{"search": {"past_present_share_buffer": true, "max_length": 64}, "model": '
             b'{"context_length": 128, "vocab_size": 300, "decoder": {"num_hidden_layers": 2, '
             b'"num_key_value_heads": 2, "head_size": 8}}}')
    generation = b'{"eos_token_id": [299, 297], "do_sample": true, "temperature": 0.7, "top_k": 20, "top_p": 0.8}'
    own_full = own.rstrip().rstrip(b'}') + (b', "generation_config_file": "generation_config.json", '
                                            b'"kv": {"num_hidden_layers": 2}, "io": {"past_key": "pk.%d"}, '
                                            b'"search": {"seed": 3, "repetition_penalty_window": 4}}')
    return {
        'own': own + b'\0\0',
        'own_all_files': own_full + b'\0' + genai + b'\0' + generation,
        'export': export + b'\0\0' + generation,
        'export_genai': export + b'\0' + genai + b'\0' + generation,
        'export_wrong_types': b'{"model_type": 5, "eos_token_id": {"a": 1}}\0{"model": []}\0{"top_k": "x"}',
    }


def microphone_seeds():
    page = struct.pack('<2048f', *([0.25] * 2048))
    def seed(stamp_ms, arrival_ms, audio):
        return struct.pack('<dI', stamp_ms, arrival_ms) + audio
    return {
        'stamped_200ms': seed(200.0, 400, page),
        'stamp_after_arrival': seed(900.0, 400, page),
        'stamp_before_start': seed(-5000.0, 400, page),
        'stamp_nan': seed(math.nan, 300, page[:10]),
        'stamp_huge': seed(1e300, 12000, page[:4096]),
        'late_arrival': seed(0.0, 11000, page),
        'odd_bytes': seed(100.0, 150, page[:7]),
        'hours_late': seed(0.0, 0x80000000, page[:64]),
    }


def speech_features_seeds():
    """A first byte for the channels and settings, then float samples: a tone some
    frames long, the same with values the steps take apart (NaN, infinities,
    subnormals, zeros, negatives), and a signal one sample short of a frame."""
    tone = [0.3 * math.sin(i * 0.05) + 0.01 * ((i * 7919) % 13) / 13 for i in range(1000)]
    odd = list(tone)
    for at, value in ((5, math.nan), (90, math.inf), (91, -math.inf), (300, 1e-42), (301, 0.0), (302, -0.5),
                      (640, 3e38), (641, -3e38)):
        odd[at] = value
    def seed(selector, samples):
        return bytes([selector]) + struct.pack('<%df' % len(samples), *samples)
    return {
        'tone_ctc_mono': seed(0, tone),
        'tone_tdt_stereo': seed(5, tone),
        'odd_values_tdt_mono': seed(4, odd),
        'odd_values_ctc_three_channels': seed(2, odd),
        'one_short_of_a_frame': seed(0, tone[:399]),
    }


def write(folder, seeds):
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(data)


def logits_model_seeds():
    """Small decoder tails in the forms the logits rewrite takes: a float projection with
    a bias, and a dynamically quantized one; and one it leaves alone."""
    import numpy as np
    from onnx import TensorProto, helper, numpy_helper

    def model(nodes, inits):
        graph = helper.make_graph(
            nodes, 'tail',
            [helper.make_tensor_value_info('input_ids', TensorProto.INT64, ['batch', 'sequence'])],
            [helper.make_tensor_value_info('logits', TensorProto.FLOAT, ['batch', 'sequence', 6])],
            initializer=[numpy_helper.from_array(np.asarray(v), k) for k, v in inits.items()])
        return helper.make_model(graph, opset_imports=[helper.make_opsetid('', 13)]).SerializeToString()

    emb = np.arange(40, dtype=np.float32).reshape(10, 4) / 40
    weight = np.ones((4, 6), dtype=np.float32)
    float_tail = model([helper.make_node('Gather', ['emb', 'input_ids'], ['h'], axis=0),
                        helper.make_node('MatMul', ['h', 'w'], ['p']),
                        helper.make_node('Add', ['p', 'b'], ['logits'])],
                       {'emb': emb, 'w': weight, 'b': np.zeros(6, dtype=np.float32)})
    int8_tail = model([helper.make_node('Gather', ['emb', 'input_ids'], ['h'], axis=0),
                       helper.make_node('DynamicQuantizeLinear', ['h'], ['q', 's', 'z']),
                       helper.make_node('MatMulInteger', ['q', 'w', 'z', 'wz'], ['i']),
                       helper.make_node('Cast', ['i'], ['f'], to=TensorProto.FLOAT),
                       helper.make_node('Mul', ['s', 'c'], ['sc']),
                       helper.make_node('Mul', ['f', 'sc'], ['logits'])],
                      {'emb': emb, 'w': np.ones((4, 6), dtype=np.int8), 'wz': np.array(0, dtype=np.int8),
                       'c': np.array(0.5, dtype=np.float32)})
    left_alone = model([helper.make_node('Gather', ['emb', 'input_ids'], ['h'], axis=0),
                        helper.make_node('MatMul', ['h', 'w'], ['p']),
                        helper.make_node('Add', ['p', 'p'], ['logits'])],
                       {'emb': emb, 'w': weight})
    return {'float_tail.onnx': float_tail, 'int8_tail.onnx': int8_tail, 'left_alone.onnx': left_alone}


def main():
    corpus, zstd_program, seven_zip = sys.argv[1], sys.argv[2], sys.argv[3]
    wavs = wav_seeds()
    write(os.path.join(corpus, 'wav_reader'), wavs)
    write(os.path.join(corpus, 'load_audio'), wavs)
    zips = zip_seeds(zstd_program)
    made_by_7zip, members = seven_zip_members(seven_zip)
    write(os.path.join(corpus, 'zip_reader'), dict(zips, **made_by_7zip))
    # unzip runs with short inputs: the small ones only.
    small = {name: data for name, data in made_by_7zip.items() if len(data) <= 2048}
    write(os.path.join(corpus, 'unzip'), dict(zips, **link_seeds(), **small))
    write(os.path.join(corpus, 'deflate64'), decoder_seeds(members, 'deflate64'))
    write(os.path.join(corpus, 'ppmd'), decoder_seeds(members, 'ppmd'))
    write(os.path.join(corpus, 'bpe_encoder'), bpe_seeds())
    write(os.path.join(corpus, 'tokenizer_decode'), decode_seeds())
    write(os.path.join(corpus, 'json_writer'), json_writer_seeds())
    write(os.path.join(corpus, 'denoiser'), denoiser_seeds())
    write(os.path.join(corpus, 'last_position_logits'), logits_model_seeds())
    write(os.path.join(corpus, 'model_folder'), model_folder_seeds())
    write(os.path.join(corpus, 'microphone_append'), microphone_seeds())
    write(os.path.join(corpus, 'speech_features'), speech_features_seeds())
    for name in ('vocab', 'command_args', 'page_message', 'asset_path'):
        os.makedirs(os.path.join(corpus, name), exist_ok=True)


if __name__ == '__main__':
    main()
