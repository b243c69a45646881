/*
 * Decodes Deflate64 as a resumable state machine. run copies caller input into input_, step
 * decodes one block header, a run of stored bytes or a batch of coded symbols into ring_, and
 * flush hands decoded bytes back out. A piece that runs short of input restores the bit reader to
 * where that piece began and waits, so each header and symbol is decoded from complete input.
 * Decoding pauses while too much output is still undelivered, so the ring never overwrites bytes
 * that are still in the window or not yet handed out.
 */
#include "archive/zip/deflate64.hpp"

#include "archive/zip/huffman_table.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace archive::zip::detail {
namespace {

// Back-references reach at most this far; the last distance entry, 49153 with 14 extra bits, ends
// at 49153 + 16383 = 65536.
constexpr std::size_t kWindow = std::size_t{1} << 16;
// Length symbol 285 gives base 3 plus 16 extra bits, so one match can copy up to 65538 bytes.
constexpr std::size_t kMaxMatch = 3 + 65535;
// History plus the output not yet handed out; a symbol is decoded only while
// a whole longest match still fits beside the window.
constexpr std::size_t kRing = std::size_t{1} << 18;
// 262144 − 65536 − 65538 = 131070 bytes of pending output at most before a symbol, so even after
// one longest match a full window still lies behind the unflushed bytes.
constexpr std::size_t kMaxPending = kRing - kWindow - kMaxMatch;
// Far more than the largest block header (about 600 bytes), so a step that
// waits for input always gets it.
constexpr std::size_t kInputHeld = 64 * 1024;

// Indexed by length symbol minus 257, together with kLengthExtra: the copy length is the base plus
// that many extra bits.
constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// Indexed by distance symbol, together with kDistanceExtra: the distance is the base plus that
// many extra bits.
constexpr std::uint32_t kDistanceBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                             49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                             2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::uint8_t kDistanceExtra[32] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                             7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// Code-length code lengths arrive in this order, so a short list leaves the rest at zero.
constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// need_input means the held input ran out before the piece could finish; failed means error_ holds
// the message.
enum class Step { progress, need_input, failed };

struct FixedCodes {
  HuffmanTable literals, distances;
};

// Built once: a stream of empty fixed blocks costs no table work.
const FixedCodes& fixed_codes() {
  static const FixedCodes codes = [] {
    std::uint8_t lengths[288 + 32];
    std::fill(lengths, lengths + 144, 8);
    std::fill(lengths + 144, lengths + 256, 9);
    std::fill(lengths + 256, lengths + 280, 7);
    std::fill(lengths + 280, lengths + 288, 8);
    std::fill(lengths + 288, lengths + 320, 5);
    FixedCodes fixed;
    fixed.literals.build(lengths, 288);
    fixed.distances.build(lengths + 288, 32);
    return fixed;
  }();
  return codes;
}

class Deflate64 final : public Decompressor {
 public:
  common::Result<Chunk> run(const unsigned char* in, std::size_t in_size, unsigned char* out, std::size_t out_size,
                            bool input_ends) override;

 private:
  enum class Stage { header, stored, codes, finished };
  // Unread bits sit in buffer, least significant first, and have been loaded from input_ up to
  // pos; copying the struct saves a point to rewind to.
  struct Bits {
    std::size_t pos = 0;  // next byte of input_
    std::uint64_t buffer = 0;
    int count = 0;
  };

  // Fewer than `n` bits left in the held input leaves `bits_` short.
  bool need(int n);
  std::uint32_t take(int n);
  // A symbol, or -1 when the held input ends first, -2 for no valid code.
  int symbol(const HuffmanTable& table);
  Step wait_or_fail();
  Step fail(std::string message);

  Step step();
  Step block_header();
  Step dynamic_tables();
  Step stored_bytes();
  Step coded_symbols();
  Step coded_symbol();
  void put(unsigned char byte) { ring_[total_++ % kRing] = byte; }
  std::size_t flush(unsigned char* out, std::size_t size);

  std::vector<unsigned char> input_;
  bool last_input_ = false;  // input_ holds the rest of the stream
  Bits bits_;
  Stage stage_ = Stage::header;
  bool final_block_ = false;
  std::size_t stored_left_ = 0;
  // The fixed codes or the block's own.
  const HuffmanTable* literals_ = nullptr;
  const HuffmanTable* distances_ = nullptr;
  HuffmanTable dynamic_literals_, dynamic_distances_, length_code_;
  std::vector<unsigned char> ring_ = std::vector<unsigned char>(kRing);
  std::uint64_t total_ = 0;    // bytes decoded
  std::uint64_t flushed_ = 0;  // bytes handed out
  std::string error_;
};

// Loads whole bytes until n bits are buffered; on false, the bytes already loaded stay in buffer
// and pos has moved.
bool Deflate64::need(int n) {
  while (bits_.count < n) {
    if (bits_.pos == input_.size()) return false;
    bits_.buffer |= std::uint64_t{input_[bits_.pos++]} << bits_.count;
    bits_.count += 8;
  }
  return true;
}

// Precondition: at least n bits are buffered, with n at most 32.
std::uint32_t Deflate64::take(int n) {
  const auto value = static_cast<std::uint32_t>(bits_.buffer & ((std::uint64_t{1} << n) - 1));
  bits_.buffer >>= n;
  bits_.count -= n;
  return value;
}

// Peeks up to kMaxBits, fewer near the end of the held input. A code that fits in the bits present
// is taken. Otherwise a short buffer means wait (-1) and a full one means no code matches (-2).
int Deflate64::symbol(const HuffmanTable& table) {
  need(HuffmanTable::kMaxBits);
  const auto code = table.lookup(static_cast<std::uint32_t>(bits_.buffer));
  if (code.length != 0 && code.length <= bits_.count) {
    take(code.length);
    return code.symbol;
  }
  if (bits_.count < HuffmanTable::kMaxBits) return -1;
  return -2;
}

// Running out is an error only when input_ already holds the end of the entry.
Step Deflate64::wait_or_fail() {
  if (last_input_) return fail("Deflate64 stream ended early");
  return Step::need_input;
}

Step Deflate64::fail(std::string message) {
  error_ = std::move(message);
  return Step::failed;
}

// A block header or a symbol is taken whole or not at all: on a wait it
// starts again once more input is held. Stored bytes go one at a time.
Step Deflate64::step() {
  // Saved so that a header that runs short is read again from its first bit; the stored and coded
  // stages manage their own resumption and return directly.
  const Bits saved = bits_;
  Step result = Step::progress;
  switch (stage_) {
    case Stage::header:
      result = block_header();
      break;
    case Stage::stored:
      return stored_bytes();
    case Stage::codes:
      return coded_symbols();
    case Stage::finished:
      break;
  }
  if (result == Step::need_input) bits_ = saved;
  return result;
}

Step Deflate64::block_header() {
  if (!need(3)) return wait_or_fail();
  final_block_ = take(1) != 0;
  switch (take(2)) {
    case 0: {
      // Stored data starts on a byte boundary, so the rest of the current byte is dropped. LEN and
      // its complement follow, for example 5 and 0xFFFA, whose XOR is 0xFFFF.
      take(bits_.count % 8);
      if (!need(32)) return wait_or_fail();
      const std::uint32_t length = take(16);
      if ((length ^ take(16)) != 0xFFFF) return fail("corrupt Deflate64 stream: invalid stored block lengths");
      stored_left_ = length;
      stage_ = Stage::stored;
      return Step::progress;
    }
    case 1:
      literals_ = &fixed_codes().literals;
      distances_ = &fixed_codes().distances;
      stage_ = Stage::codes;
      return Step::progress;
    case 2:
      return dynamic_tables();
    default:
      return fail("corrupt Deflate64 stream: invalid block type");
  }
}

Step Deflate64::dynamic_tables() {
  if (!need(14)) return wait_or_fail();
  // 5, 5 and 4 bits give 257–288 literal/length lengths, 1–32 distance lengths and 4–19
  // code-length lengths; more than 286 literal/length lengths is refused.
  const std::size_t literal_count = take(5) + 257, distance_count = take(5) + 1, length_count = take(4) + 4;
  if (literal_count > 286) return fail("corrupt Deflate64 stream: too many length or distance symbols");
  std::uint8_t code_lengths[19] = {};
  for (std::size_t i = 0; i < length_count; ++i) {
    if (!need(3)) return wait_or_fail();
    code_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(take(3));
  }
  if (!length_code_.build(code_lengths, 19)) return fail("corrupt Deflate64 stream: invalid code lengths set");
  std::uint8_t lengths[286 + 32] = {};
  const std::size_t total = literal_count + distance_count;
  // Both tables' lengths come as one sequence, so a repeat may run from the literal part into the
  // distance part.
  for (std::size_t n = 0; n < total;) {
    const int code = symbol(length_code_);
    if (code == -1) return wait_or_fail();
    if (code < 0) return fail("corrupt Deflate64 stream: invalid code lengths set");
    if (code < 16) {
      lengths[n++] = static_cast<std::uint8_t>(code);
      continue;
    }
    // Code 16 repeats the previous length 3–6 times (2 extra bits), 17 writes 3–10 zeros (3 bits),
    // and 18 writes 11–138 zeros (7 bits).
    const int extra = code == 16 ? 2 : code == 17 ? 3 : 7;
    if (!need(extra)) return wait_or_fail();
    const std::size_t repeat = take(extra) + (code == 16 ? 3u : code == 17 ? 3u : 11u);
    if ((code == 16 && n == 0) || n + repeat > total)
      return fail("corrupt Deflate64 stream: invalid bit length repeat");
    const std::uint8_t value = code == 16 ? lengths[n - 1] : 0;
    std::fill(lengths + n, lengths + n + repeat, value);
    n += repeat;
  }
  // Symbol 256 ends a block, so a literal table without it could never finish one.
  if (lengths[256] == 0) return fail("corrupt Deflate64 stream: invalid code -- missing end-of-block");
  if (!dynamic_literals_.build(lengths, literal_count))
    return fail("corrupt Deflate64 stream: invalid literal/lengths set");
  if (!dynamic_distances_.build(lengths + literal_count, distance_count))
    return fail("corrupt Deflate64 stream: invalid distances set");
  literals_ = &dynamic_literals_;
  distances_ = &dynamic_distances_;
  stage_ = Stage::codes;
  return Step::progress;
}

Step Deflate64::stored_bytes() {
  // Bytes come first from whole bytes left in the bit buffer, then straight from input_. Each byte
  // is final once put, so a wait keeps what was copied and resumes from stored_left_.
  while (stored_left_ > 0 && total_ - flushed_ < kMaxPending) {
    if (bits_.count >= 8) {
      put(static_cast<unsigned char>(take(8)));
    } else if (bits_.pos < input_.size()) {
      put(input_[bits_.pos++]);
    } else {
      return wait_or_fail();
    }
    --stored_left_;
  }
  if (stored_left_ == 0) stage_ = final_block_ ? Stage::finished : Stage::header;
  return Step::progress;
}

Step Deflate64::coded_symbols() {
  // Each symbol saves the reader first, so an incomplete one is read again from its start once
  // more input is held.
  while (stage_ == Stage::codes && total_ - flushed_ < kMaxPending) {
    const Bits saved = bits_;
    const Step result = coded_symbol();
    if (result == Step::need_input) bits_ = saved;
    if (result != Step::progress) return result;
  }
  return Step::progress;
}

Step Deflate64::coded_symbol() {
  const int code = symbol(*literals_);
  if (code == -1) return wait_or_fail();
  if (code < 0) return fail("corrupt Deflate64 stream: invalid literal/length code");
  if (code < 256) {
    put(static_cast<unsigned char>(code));
    return Step::progress;
  }
  if (code == 256) {
    stage_ = final_block_ ? Stage::finished : Stage::header;
    return Step::progress;
  }
  if (code > 285) return fail("corrupt Deflate64 stream: invalid literal/length code");
  const std::size_t index = static_cast<std::size_t>(code - 257);
  // For example, code 265 gives index 8: base 11 with 1 extra bit, so a length of 11 or 12.
  if (!need(kLengthExtra[index])) return wait_or_fail();
  const std::size_t length = kLengthBase[index] + take(kLengthExtra[index]);
  const int distance_code = symbol(*distances_);
  if (distance_code == -1) return wait_or_fail();
  if (distance_code < 0) return fail("corrupt Deflate64 stream: invalid distance code");
  if (!need(kDistanceExtra[distance_code])) return wait_or_fail();
  const std::uint64_t distance = kDistanceBase[distance_code] + take(kDistanceExtra[distance_code]);
  // A distance may not reach before the first decoded byte.
  if (distance > total_) return fail("corrupt Deflate64 stream: invalid distance too far back");
  // Copies byte by byte so that overlapping copies repeat a pattern: after "a", distance 1 and
  // length 4 give "aaaaa".
  for (std::size_t i = 0; i < length; ++i) put(ring_[(total_ - distance) % kRing]);
  return Step::progress;
}

// When the pending bytes wrap past the end of the ring, they are copied in two pieces.
std::size_t Deflate64::flush(unsigned char* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size && flushed_ < total_) {
    const std::size_t at = flushed_ % kRing;
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>({size - done, total_ - flushed_, kRing - at}));
    std::memcpy(out + done, ring_.data() + at, n);
    done += n;
    flushed_ += n;
  }
  return done;
}

common::Result<Chunk> Deflate64::run(const unsigned char* in, std::size_t in_size, unsigned char* out,
                                     std::size_t out_size, bool input_ends) {
  std::size_t consumed = 0, produced = 0;
  for (;;) {
    produced += flush(out + produced, out_size - produced);
    // After the last block, finished is reported only once every decoded byte has been handed out.
    if (stage_ == Stage::finished) return Chunk{consumed, produced, flushed_ == total_};
    if (produced == out_size) return Chunk{consumed, produced, false};
    // Used bytes are erased from the front only after at least kInputHeld of them have
    // accumulated, which keeps erases rare.
    if (bits_.pos >= kInputHeld) {
      input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(bits_.pos));
      bits_.pos = 0;
    }
    const std::size_t held = input_.size() - bits_.pos;
    // At most kInputHeld unread bytes are held; the rest of in stays with the caller, and consumed
    // tells the caller how much was taken.
    const std::size_t take_now = std::min(in_size - consumed, kInputHeld - std::min(kInputHeld, held));
    input_.insert(input_.end(), in + consumed, in + consumed + take_now);
    consumed += take_now;
    last_input_ = input_ends && consumed == in_size;
    const Step result = step();
    if (result == Step::failed) return common::fail(error_);
    // Stops for more input only once all of in has been taken; otherwise the loop tops up input_
    // and steps again.
    if (result == Step::need_input && consumed == in_size) return Chunk{consumed, produced, false};
  }
}

}  // namespace

std::unique_ptr<Decompressor> make_deflate64_decoder() { return std::make_unique<Deflate64>(); }

}  // namespace archive::zip::detail
