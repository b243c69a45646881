/*
 * Decodes zip's PPMd bytes. The range decoder turns compressed bytes into counts, and the model
 * maps each count to a symbol through the states of min_context_. A context of several states is
 * searched by cumulative frequency, and a binary one uses a probability from bin_summ_. An escape
 * sends decode_masked up the suffix chain, with the symbols already ruled out masked and escape
 * frequencies taken from see_. After each byte an update function adapts the frequencies and picks
 * the next context, calling update_model when states or contexts must be added.
 */
#include "archive/zip/ppmd_model.hpp"

#include "archive/zip/ppmd_layout.hpp"

#include <algorithm>
#include <array>

namespace archive::zip::detail::ppmd {
namespace {

constexpr unsigned kPeriodBits = 7;
constexpr unsigned kBinScale = 1u << 14;
constexpr std::uint32_t kTop = 1u << 24;
constexpr std::uint32_t kBot = 1u << 15;
// Indexed by an escaped binary probability shifted right by 10; a prob under kBinScale gives an
// index from 0 to 15.
constexpr std::uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
constexpr std::uint16_t kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};

// Which probability tables a context's size and its frequency select.
struct IndexTables {
  std::array<std::uint8_t, 260> by_count{};
  std::array<std::uint8_t, 256> by_suffix_count{};
};

// by_count maps 0 to 4 to themselves, then gives runs of growing length one value each: one entry
// of 5, two of 6, three of 7, and so on, which puts 26 at index 256.
constexpr IndexTables make_index_tables() {
  IndexTables t;
  unsigned i = 0;
  for (; i < 5; ++i) t.by_count[i] = static_cast<std::uint8_t>(i);
  for (unsigned m = i, k = 1, step = 1; i < 260; ++i) {
    t.by_count[i] = static_cast<std::uint8_t>(m);
    if (--k == 0) {
      k = ++step;
      ++m;
    }
  }
  for (unsigned n = 0; n < 256; ++n)
    t.by_suffix_count[n] = static_cast<std::uint8_t>(n == 0 ? 0 : n == 1 ? 2 : n < 11 ? 4 : 6);
  return t;
}

constexpr IndexTables kIndex = make_index_tables();
static_assert(kIndex.by_count[256] == 26);

// Rounded prob / 128: 8192 gives (8192 + 32) >> 7 = 64.
std::uint32_t mean(std::uint32_t prob) { return (prob + (1u << (kPeriodBits - 2))) >> kPeriodBits; }

}  // namespace

bool RangeDecoder::start() {
  range = 0xFFFFFFFF;
  code = 0;
  low = 0;
  for (int i = 0; i < 4; ++i) code = (code << 8) | byte();
  return code < 0xFFFFFFFF;
}

unsigned char RangeDecoder::byte() {
  if (next == end) {
    overrun = true;
    return 0;
  }
  return *next++;
}

// Divides range in place, so the decode call that follows must pass start and size in units of the
// same total. A range of 0 gives total, which callers treat as corrupt.
std::uint32_t RangeDecoder::threshold(std::uint32_t total) {
  range /= total;
  if (range == 0) return total;
  return code / range;
}

void RangeDecoder::decode(std::uint32_t start, std::uint32_t size) {
  start *= range;
  low += start;
  code -= start;
  range *= size;
  for (;;) {
    if ((low ^ (low + range)) >= kTop) {
      if (range >= kBot) return;
      // Trims range to end at the next multiple of kBot: low whose low 15 bits are 0x7000 gives
      // 0x8000 - 0x7000 = 0x1000.
      range = (0 - low) & (kBot - 1);
      // No encoder leaves an empty range; it would never renormalise.
      if (range == 0) {
        overrun = true;
        return;
      }
    }
    code = (code << 8) | byte();
    range <<= 8;
    low <<= 8;
  }
}

Model::Model(Memory& memory, unsigned max_order, bool cut_off)
    : memory_(memory), max_order_(max_order), cut_off_(cut_off) {
  restart();
}

Ptr Model::stats(Ptr context) const { return memory_.at(load32(context + 4)); }
Ptr Model::suffix(Ptr context) const { return memory_.at(suffix_ref(context)); }

Ptr Model::find_state(Ptr c, unsigned sym) {
  Ptr s = stats(c);
  for (unsigned i = 0; i <= num_stats(c); ++i, s += kState)
    if (symbol(s) == sym) return s;
  broken_ = true;
  return nullptr;
}

void Model::restart() {
  memory_.reset();
  order_fall_ = max_order_;
  run_length_ = init_rl_ = -static_cast<std::int32_t>(std::min(max_order_, 12u)) - 1;
  prev_success_ = 0;
  Ptr root = memory_.hi_unit -= kUnitSize;
  min_context_ = max_context_ = root;
  set_suffix(root, 0);
  // num_stats 255 means 256 states, and the total 257 leaves an escape interval of 1.
  set_num_stats(root, 255);
  set_flags(root, 0);
  set_summ_freq(root, 256 + 1);
  found_state_ = memory_.lo_unit;
  // The 256 states take 128 units, two to a unit.
  memory_.lo_unit += 128 * kUnitSize;
  set_stats(root, memory_.ref(found_state_));
  for (unsigned i = 0; i < 256; ++i) {
    Ptr s = found_state_ + i * kState;
    s[0] = static_cast<unsigned char>(i);
    set_freq(s, 1);
    set_successor(s, 0);
  }
  // Each row starts from the largest frequency that maps to it.
  for (unsigned i = 0, m = 0; m < 25; ++m) {
    while (kIndex.by_count[i] == m) ++i;
    for (unsigned k = 0; k < 8; ++k)
      for (unsigned r = 0; r < 64; r += 8)
        bin_summ_[m][k + r] = static_cast<std::uint16_t>(kBinScale - kInitBinEsc[k] / (i + 1));
  }
  for (unsigned i = 0, m = 0; m < 24; ++m) {
    while (kIndex.by_count[i + 3] == m + 3) ++i;
    // Each row starts with shift 3 and summ (2i + 5) << 3, an estimate of exactly 2i + 5; for row
    // 0, i ends at 1, so summ is 56.
    for (auto& see : see_[m])
      see = See{static_cast<std::uint16_t>((2 * i + 5) << (kPeriodBits - 4)), kPeriodBits - 4, 7};
  }
}

int Model::decode_symbol(RangeDecoder& rc) {
  if (broken_) return kCorrupt;
  unsigned char mask[256];
  if (num_stats(min_context_) != 0) {
    Ptr s = stats(min_context_);
    const std::uint32_t count = rc.threshold(summ_freq(min_context_));
    std::uint32_t high = freq(s);
    // States are kept in descending frequency, so the first is tried alone; a hit on it also feeds
    // prev_success_ in update1_0.
    if (count < high) {
      rc.decode(0, high);
      found_state_ = s;
      const int sym = static_cast<int>(symbol(s));
      update1_0();
      return sym;
    }
    prev_success_ = 0;
    for (unsigned i = num_stats(min_context_); i > 0; --i) {
      s += kState;
      if ((high += freq(s)) > count) {
        rc.decode(high - freq(s), freq(s));
        found_state_ = s;
        const int sym = static_cast<int>(symbol(s));
        update1();
        return sym;
      }
    }
    // A count at or above the total lies beyond every interval, including the escape's.
    if (count >= summ_freq(min_context_)) return kCorrupt;
    rc.decode(high, summ_freq(min_context_) - high);
    std::memset(mask, 0xFF, sizeof mask);
    for (Ptr t = stats(min_context_); t <= s; t += kState) mask[symbol(t)] = 0;
  } else {
    Ptr s = one_state(min_context_);
    // The column adds the suffix's state-count bucket, the last success, the flags, and 0x20 while
    // run_length_ is negative.
    std::uint16_t& prob =
        bin_summ_[kIndex.by_count[freq(s) - 1]][kIndex.by_suffix_count[num_stats(suffix(min_context_))] +
                                                prev_success_ + flags(min_context_) + ((run_length_ >> 26) & 0x20)];
    rc.range >>= 14;
    if (rc.code / rc.range < prob) {
      rc.decode(0, prob);
      // prob moves toward kBinScale: 8192 becomes 8192 + 128 - 64 = 8256.
      prob = static_cast<std::uint16_t>(prob + (1u << 7) - mean(prob));
      found_state_ = s;
      const int sym = static_cast<int>(symbol(s));
      update_bin();
      return sym;
    }
    rc.decode(prob, kBinScale - prob);
    prob = static_cast<std::uint16_t>(prob - mean(prob));
    init_esc_ = kExpEscape[prob >> 10];
    std::memset(mask, 0xFF, sizeof mask);
    mask[symbol(s)] = 0;
    prev_success_ = 0;
  }
  return decode_masked(rc, mask);
}

// After an escape: the shorter contexts, without the symbols already ruled out.
int Model::decode_masked(RangeDecoder& rc, unsigned char* mask) {
  Ptr candidates[256];
  for (;;) {
    // A suffix holds every symbol of its longer context, so one with the same count has nothing
    // unmasked and is passed over.
    const unsigned masked = num_stats(min_context_);
    do {
      ++order_fall_;
      // Escaping from the root, which has no suffix, is the end mark.
      if (suffix_ref(min_context_) == 0) return kEndMark;
      min_context_ = suffix(min_context_);
    } while (num_stats(min_context_) == masked);
    // Fewer states than were masked, or a number of unmasked states that does not match, breaks
    // that rule.
    if (num_stats(min_context_) < masked) return kCorrupt;
    const unsigned unmasked = num_stats(min_context_) - masked;
    std::uint32_t high = 0;
    unsigned n = 0;
    Ptr s = stats(min_context_);
    for (unsigned i = 0; i <= num_stats(min_context_) && n < unmasked; ++i, s += kState) {
      if (mask[symbol(s)] == 0) continue;
      high += freq(s);
      candidates[n++] = s;
    }
    if (n != unmasked) return kCorrupt;
    std::uint32_t freq_sum = 0;
    See* see = make_esc_freq(masked, &freq_sum);
    freq_sum += high;
    const std::uint32_t count = rc.threshold(freq_sum);
    if (count < high) {
      Ptr* pick = candidates;
      for (high = freq(*pick); high <= count; high += freq(*pick)) ++pick;
      s = *pick;
      rc.decode(high - freq(s), freq(s));
      // When the count reaches zero, the cell's summ doubles and its shift grows, up to
      // kPeriodBits: from shift 3 the next count is 24 and shift becomes 4.
      if (see->shift < kPeriodBits && --see->count == 0) {
        see->summ = static_cast<std::uint16_t>(see->summ << 1);
        see->count = static_cast<std::uint8_t>(3 << see->shift++);
      }
      found_state_ = s;
      const int sym = static_cast<int>(symbol(s));
      update2();
      return sym;
    }
    if (count >= freq_sum) return kCorrupt;
    rc.decode(high, freq_sum - high);
    see->summ = static_cast<std::uint16_t>(see->summ + freq_sum);
    for (unsigned i = 0; i < n; ++i) mask[symbol(candidates[i])] = 0;
  }
}

Model::See* Model::make_esc_freq(unsigned masked, std::uint32_t* esc_freq) {
  const unsigned ns = num_stats(min_context_);
  // With all 256 symbols present there is nothing to escape to, so the escape frequency is fixed
  // at 1.
  if (ns == 0xFF) {
    *esc_freq = 1;
    return &dummy_see_;
  }
  // ns 1 gives row by_count[3] - 3 = 0, and ns 254 gives row by_count[256] - 3 = 23.
  See* see =
      &see_[kIndex.by_count[ns + 2] - 3][(summ_freq(min_context_) > 11 * (ns + 1)) +
                                         2 * (2 * ns < num_stats(suffix(min_context_)) + masked) + flags(min_context_)];
  const unsigned r = see->summ >> see->shift;
  see->summ = static_cast<std::uint16_t>(see->summ - r);
  *esc_freq = r + (r == 0);
  return see;
}

void Model::update1() {
  Ptr s = found_state_;
  set_freq(s, freq(s) + 4);
  set_summ_freq(min_context_, summ_freq(min_context_) + 4);
  if (freq(s) > freq(s - kState)) {
    swap_states(s, s - kState);
    found_state_ = s -= kState;
    if (freq(s) > kMaxFreq) rescale();
  }
  next_context();
}

void Model::update1_0() {
  // Success means the first state holds at least half the total.
  prev_success_ = 2 * freq(found_state_) >= summ_freq(min_context_);
  run_length_ += static_cast<std::int32_t>(prev_success_);
  set_summ_freq(min_context_, summ_freq(min_context_) + 4);
  set_freq(found_state_, freq(found_state_) + 4);
  if (freq(found_state_) > kMaxFreq) rescale();
  next_context();
}

void Model::update2() {
  set_summ_freq(min_context_, summ_freq(min_context_) + 4);
  set_freq(found_state_, freq(found_state_) + 4);
  if (freq(found_state_) > kMaxFreq) rescale();
  // After an escape, update_model always runs, adding the symbol to the contexts it escaped from.
  run_length_ = init_rl_;
  update_model();
  min_context_ = max_context_;
}

void Model::update_bin() {
  set_freq(found_state_, freq(found_state_) + (freq(found_state_) < 196));
  prev_success_ = 1;
  ++run_length_;
  next_context();
}

void Model::next_context() {
  Ptr c = ctx(successor(found_state_));
  // A successor below units_start points into the text; only a real context at full order is
  // entered without update_model.
  if (order_fall_ == 0 && c >= memory_.units_start) {
    min_context_ = max_context_ = c;
  } else {
    update_model();
    min_context_ = max_context_;
  }
}

}  // namespace archive::zip::detail::ppmd
