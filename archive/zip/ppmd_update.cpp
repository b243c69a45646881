// How the PPMd model learns from each decoded byte, and what it gives up when
// its memory is full. Every step mirrors the encoder's, or the two models part.

#include "archive/zip/ppmd_layout.hpp"
#include "archive/zip/ppmd_model.hpp"

#include <algorithm>

namespace archive::zip::detail::ppmd {

void Model::update_model() {
  std::uint32_t f_successor = successor(found_state_);
  const std::uint32_t f_freq = freq(found_state_);
  const unsigned f_symbol = symbol(found_state_);
  Ptr s = nullptr;
  // While the found frequency is under kMaxFreq / 4, the symbol is also counted in the suffix
  // context. s keeps that state so create_successors and reduce_order need not look it up again.
  if (f_freq < kMaxFreq / 4 && suffix_ref(min_context_) != 0) {
    Ptr c = suffix(min_context_);
    if (num_stats(c) == 0) {
      s = one_state(c);
      if (freq(s) < 32) set_freq(s, freq(s) + 1);
    } else {
      if ((s = find_state(c, f_symbol)) == nullptr) return;
      if (s != stats(c) && freq(s) >= freq(s - kState)) {
        swap_states(s, s - kState);
        s -= kState;
      }
      if (freq(s) < kMaxFreq - 9) {
        set_freq(s, freq(s) + 2);
        set_summ_freq(c, summ_freq(c) + 2);
      }
    }
  }

  Ptr c = max_context_;
  // At full order with a successor already set, the contexts are built now and the found state
  // points at the longest one. On failure its successor is cleared and the model restored.
  if (order_fall_ == 0 && f_successor != 0) {
    Ptr made = create_successors(true, s, min_context_);
    set_successor(found_state_, made == nullptr ? 0 : memory_.ref(made));
    if (made == nullptr) {
      restore_model(c);
    } else {
      max_context_ = made;
    }
    return;
  }

  *memory_.text++ = static_cast<unsigned char>(f_symbol);
  // The symbol was appended to the text and new_successor points just past it; text reaching
  // units_start means memory is full.
  std::uint32_t new_successor = memory_.ref(memory_.text);
  if (memory_.text >= memory_.units_start) {
    restore_model(c);
    return;
  }
  // A successor of 0, or one into the text, is first turned into a context: reduce_order builds
  // from nothing, create_successors from the text position.
  if (f_successor == 0 || ctx(f_successor) < memory_.units_start) {
    Ptr made = f_successor == 0 ? reduce_order(s, min_context_) : create_successors(false, s, min_context_);
    if (made == nullptr) {
      restore_model(c);
      return;
    }
    f_successor = memory_.ref(made);
  }
  // When order_fall_ reaches 0, the new states point at that context instead of the text. The
  // symbol just written is taken back when max_context_ differs from min_context_.
  if (--order_fall_ == 0) {
    new_successor = f_successor;
    memory_.text -= max_context_ != min_context_;
  }

  const std::uint32_t ns = num_stats(min_context_);
  // s0 is min_context_'s total less the found frequency and one per state beyond the first.
  const std::uint32_t s0 = summ_freq(min_context_) - ns - f_freq;
  const unsigned flag = high_bit_flag(f_symbol);
  // Every context from max_context_ down to, but not including, min_context_ escaped past the
  // symbol and now gets a state for it.
  for (; c != min_context_; c = suffix(c)) {
    const unsigned ns1 = num_stats(c);
    if (ns1 != 0) {
      // An even number of states fills its units; one more needs another.
      if ((ns1 & 1) != 0) {
        const unsigned old_units = (ns1 + 1) >> 1;
        const unsigned i = Memory::index_of(old_units);
        // ns1 3 means 4 states in 2 units; a fifth state needs 3 units, and a new block is taken
        // only when index_of puts 3 units in a different class than 2.
        if (i != Memory::index_of(old_units + 1)) {
          Ptr block = memory_.alloc_units(i + 1);
          if (block == nullptr) {
            restore_model(c);
            return;
          }
          Ptr old = stats(c);
          std::memcpy(block, old, old_units * kUnitSize);
          memory_.insert_node(old, i);
          set_stats(c, memory_.ref(block));
        }
      }
      set_summ_freq(c, summ_freq(c) + (3 * ns1 + 1 < ns));
    } else {
      // A binary context gains a state array holding its old state. That state's frequency is
      // doubled below kMaxFreq / 4 - 1, else set to kMaxFreq - 4, and the total adds init_esc_
      // from the last binary escape.
      Ptr s2 = memory_.alloc_units(0);
      if (s2 == nullptr) {
        restore_model(c);
        return;
      }
      copy_state(s2, one_state(c));
      set_stats(c, memory_.ref(s2));
      set_freq(s2, freq(s2) < kMaxFreq / 4 - 1 ? freq(s2) * 2 : kMaxFreq - 4);
      set_summ_freq(c, freq(s2) + init_esc_ + (ns > 2));
    }
    // The new state's frequency follows the found frequency's share of min_context_. With f_freq
    // 1, total 10 and s0 50: cf = 32 and sf = 60, which is under 360, so cf = 1 and the total
    // grows by 4. With f_freq 10, total 20 and s0 40: cf = 520, which is at least 360, giving 4.
    std::uint32_t cf = 2 * f_freq * (summ_freq(c) + 6);
    const std::uint32_t sf = s0 + summ_freq(c);
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf) + (cf >= 4 * sf);
      set_summ_freq(c, summ_freq(c) + 4);
    } else {
      cf = 4 + (cf > 9 * sf) + (cf > 12 * sf) + (cf > 15 * sf);
      set_summ_freq(c, summ_freq(c) + cf);
    }
    Ptr added = stats(c) + (ns1 + 1) * kState;
    set_successor(added, new_successor);
    added[0] = static_cast<unsigned char>(f_symbol);
    set_freq(added, cf);
    set_flags(c, flags(c) | flag);
    set_num_stats(c, ns1 + 1);
  }
  max_context_ = min_context_ = ctx(f_successor);
}

// Gives the found state, and the states of its symbol in the shorter contexts
// that still point at the text, contexts of their own.
Ptr Model::create_successors(bool skip, Ptr s1, Ptr c) {
  // States whose successor equals up_branch still point at the same text position; they are
  // collected from the longest context down.
  const std::uint32_t up_branch = successor(found_state_);
  Ptr path[kMaxOrder + 1];
  unsigned n = 0;
  if (!skip) path[n++] = found_state_;
  while (suffix_ref(c) != 0) {
    c = suffix(c);
    Ptr s = s1;
    if (s1 != nullptr) {
      s1 = nullptr;
    } else if (num_stats(c) != 0) {
      if ((s = find_state(c, symbol(found_state_))) == nullptr) return nullptr;
      if (freq(s) < kMaxFreq - 9) {
        set_freq(s, freq(s) + 1);
        set_summ_freq(c, summ_freq(c) + 1);
      }
    } else {
      s = one_state(c);
      set_freq(s, freq(s) + (num_stats(suffix(c)) == 0 && freq(s) < 24));
    }
    // The first state pointing elsewhere ends the walk; its successor becomes the suffix of the
    // new contexts.
    if (successor(s) != up_branch) {
      c = ctx(successor(s));
      break;
    }
    if (n == kMaxOrder + 1) {
      broken_ = true;
      return nullptr;
    }
    path[n++] = s;
  }
  if (n == 0) return c;

  // The new contexts hold one state each: the symbol that followed in the text.
  unsigned char up_state[kState];
  // up_branch points at the byte that followed in the text, so the new state takes that symbol and
  // the next text position.
  up_state[0] = *ctx(up_branch);
  set_successor(up_state, up_branch + 1);
  const unsigned new_flags = (symbol(found_state_) >= 0x40 ? 0x10 : 0) + high_bit_flag(up_state[0]);
  if (num_stats(c) == 0) {
    set_freq(up_state, freq(one_state(c)));
  } else {
    Ptr s = find_state(c, up_state[0]);
    if (s == nullptr) return nullptr;
    const std::uint32_t cf = freq(s) - 1;
    const std::uint32_t s0 = summ_freq(c) - num_stats(c) - cf;
    if (2 * cf > s0 && s0 == 0) {
      broken_ = true;
      return nullptr;
    }
    // cf 1 and s0 10 give 1 + 0 = 1; cf 10 and s0 5 give 1 + (10 + 10 - 3) / 5 = 4.
    set_freq(up_state, 1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((cf + 2 * s0 - 3) / s0)));
  }
  // Contexts are made shortest first, each the suffix of the next, so the last one made, for
  // path[0], is returned.
  do {
    Ptr child = memory_.alloc_context();
    if (child == nullptr) return nullptr;
    set_num_stats(child, 0);
    set_flags(child, new_flags);
    copy_state(one_state(child), up_state);
    set_suffix(child, memory_.ref(c));
    set_successor(path[--n], memory_.ref(child));
    c = child;
  } while (n != 0);
  return c;
}

// The found state has no successor yet: it and the states of its symbol in
// the shorter contexts without one point at the text, up to the first
// context that has one.
Ptr Model::reduce_order(Ptr s1, Ptr c) {
  Ptr s = nullptr;
  Ptr start = c;
  const std::uint32_t up_branch = memory_.ref(memory_.text);
  // Each state of the symbol without a successor points at the current text position, and each
  // adds one to order_fall_.
  set_successor(found_state_, up_branch);
  ++order_fall_;
  for (;;) {
    if (s1 != nullptr) {
      c = suffix(c);
      s = s1;
      s1 = nullptr;
    } else {
      if (suffix_ref(c) == 0) return c;
      c = suffix(c);
      if (num_stats(c) != 0) {
        if ((s = find_state(c, symbol(found_state_))) == nullptr) return nullptr;
        if (freq(s) < kMaxFreq - 9) {
          set_freq(s, freq(s) + 2);
          set_summ_freq(c, summ_freq(c) + 2);
        }
      } else {
        s = one_state(c);
        set_freq(s, freq(s) + (freq(s) < 32));
      }
    }
    if (successor(s) != 0) break;
    set_successor(s, up_branch);
    ++order_fall_;
  }
  // A successor at or before up_branch is still a text position, so contexts are built for s, with
  // s standing in as the found state for create_successors.
  if (successor(s) <= up_branch) {
    Ptr found = found_state_;
    found_state_ = s;
    Ptr made = create_successors(false, nullptr, c);
    set_successor(s, made == nullptr ? 0 : memory_.ref(made));
    found_state_ = found;
  }
  if (order_fall_ == 1 && start == max_context_) {
    set_successor(found_state_, successor(s));
    --memory_.text;
  }
  if (successor(s) == 0) return nullptr;
  return ctx(successor(s));
}

// Halves the frequencies of the current context, keeping its states sorted
// by frequency and dropping those that fall to 0.
void Model::rescale() {
  Ptr first = stats(min_context_);
  Ptr s = found_state_;
  unsigned char moved[kState];
  copy_state(moved, s);
  // The found state moves to the front, shifting the states before it down one place.
  for (; s != first; s -= kState) copy_state(s, s - kState);
  copy_state(s, moved);

  std::uint32_t esc_freq = summ_freq(min_context_) - freq(s);
  // adder keeps frequencies of 1 from halving to 0 unless order_fall_ is 0. The first state also
  // gets 4 added, so 10 becomes 7 either way.
  const unsigned adder = order_fall_ != 0;
  set_freq(s, (freq(s) + 4 + adder) >> 1);
  std::uint32_t sum_freq = freq(s);
  unsigned i = num_stats(min_context_);
  do {
    s += kState;
    esc_freq -= freq(s);
    set_freq(s, (freq(s) + adder) >> 1);
    sum_freq += freq(s);
    if (freq(s) > freq(s - kState)) {
      Ptr to = s;
      copy_state(moved, to);
      do {
        copy_state(to, to - kState);
        to -= kState;
      } while (to != first && freq(moved) > freq(to - kState));
      copy_state(to, moved);
    }
  } while (--i);

  // States that fell to 0 sit at the end, and each one removed adds 1 to the escape.
  if (freq(s) == 0) {
    const unsigned old_stats = num_stats(min_context_);
    do {
      ++i;
      s -= kState;
    } while (freq(s) == 0);
    esc_freq += i;
    set_num_stats(min_context_, old_stats - i);
    if (num_stats(min_context_) == 0) {
      copy_state(moved, first);
      // freq 20 with esc_freq 8 gives (40 + 7) / 8 = 5, capped at kMaxFreq / 3.
      set_freq(moved, std::min<std::uint32_t>((2 * freq(moved) + esc_freq - 1) / esc_freq, kMaxFreq / 3));
      memory_.insert_node(first, Memory::index_of((old_stats + 2) >> 1));
      set_flags(min_context_, (flags(min_context_) & 0x10) + high_bit_flag(symbol(moved)));
      found_state_ = one_state(min_context_);
      copy_state(found_state_, moved);
      return;
    }
    const unsigned n0 = (old_stats + 2) >> 1, n1 = (num_stats(min_context_) + 2) >> 1;
    if (n0 != n1) set_stats(min_context_, memory_.ref(memory_.shrink_units(first, n0, n1)));
    unsigned new_flags = flags(min_context_) & ~0x08u;
    Ptr t = stats(min_context_);
    for (unsigned k = 0; k <= num_stats(min_context_); ++k, t += kState) new_flags |= high_bit_flag(symbol(t));
    set_flags(min_context_, new_flags);
  }
  set_summ_freq(min_context_, sum_freq + esc_freq - (esc_freq >> 1));
  set_flags(min_context_, flags(min_context_) | 0x04);
  found_state_ = stats(min_context_);
}

// Moves the states of `c` into fewer units if they fit and halves their
// frequencies when `scale` is 1.
void Model::refresh(Ptr c, unsigned old_units, unsigned scale) {
  // Needs at least two states, since the do-while runs num_stats times. scale 0 keeps each
  // frequency and drops flag 0x04; scale 1 halves, rounding up, so 5 becomes 3.
  unsigned i = num_stats(c);
  Ptr s = memory_.shrink_units(stats(c), old_units, (i + 2) >> 1);
  set_stats(c, memory_.ref(s));
  unsigned new_flags = (flags(c) & (0x10 + 0x04 * scale)) + high_bit_flag(symbol(s));
  std::uint32_t esc_freq = summ_freq(c) - freq(s);
  set_freq(s, (freq(s) + scale) >> scale);
  std::uint32_t sum_freq = freq(s);
  do {
    s += kState;
    esc_freq -= freq(s);
    set_freq(s, (freq(s) + scale) >> scale);
    sum_freq += freq(s);
    new_flags |= high_bit_flag(symbol(s));
  } while (--i);
  set_summ_freq(c, sum_freq + ((esc_freq + scale) >> scale));
  set_flags(c, new_flags);
}

void Model::cut_successor(Ptr s, unsigned order) {
  const std::uint32_t before = successor(s);
  // Past max_order_ the successor is dropped. Any change counts toward cut_changes_, so
  // restore_model can tell when a pass did nothing.
  set_successor(s, order < max_order_ ? cut_off(ctx(before), order + 1) : 0);
  cut_changes_ += successor(s) != before;
}

// Drops the states that point at the text or lie deeper than the model's
// order, and the contexts left without a use; gives `c` or none.
std::uint32_t Model::cut_off(Ptr c, unsigned order) {
  if (num_stats(c) == 0) {
    Ptr s = one_state(c);
    // A binary context survives only when its successor is a context and, after cutting, it either
    // still has one or lies at most 9 deep.
    if (ctx(successor(s)) >= memory_.units_start) {
      cut_successor(s, order);
      if (successor(s) != 0 || order <= 9) return memory_.ref(c);
    }
    memory_.special_free_unit(c);
    return 0;
  }
  const unsigned units = (num_stats(c) + 2) >> 1;
  set_stats(c, memory_.ref(memory_.move_units_up(stats(c), units)));
  int kept = static_cast<int>(num_stats(c));
  // Walks the states from last to first. Those pointing into the text lose their successor and are
  // swapped past the kept ones, so kept ends as the index of the last kept state, or -1 for none.
  for (Ptr s = stats(c) + kept * kState; s >= stats(c); s -= kState) {
    if (ctx(successor(s)) < memory_.units_start) {
      cut_changes_ += successor(s) != 0;
      set_successor(s, 0);
      swap_states(s, stats(c) + (kept--) * kState);
    } else {
      cut_successor(s, order);
    }
  }
  if (kept != static_cast<int>(num_stats(c)) && order != 0) {
    ++cut_changes_;
    Ptr s = stats(c);
    if (kept < 0) {
      memory_.free_units(s, units);
      memory_.special_free_unit(c);
      return 0;
    }
    set_num_stats(c, static_cast<unsigned>(kept));
    if (kept == 0) {
      set_flags(c, (flags(c) & 0x10) + high_bit_flag(symbol(s)));
      copy_state(one_state(c), s);
      memory_.free_units(s, units);
      // A lone remaining state makes the context binary, with frequency (f + 11) >> 3, so 29
      // becomes 5.
      set_freq(one_state(c), (freq(one_state(c)) + 11) >> 3);
    } else {
      refresh(c, units, summ_freq(c) > 16u * static_cast<unsigned>(kept));
    }
  }
  return memory_.ref(c);
}

// The memory is full: undoes the states added since `c1`, then starts afresh
// or, for the cut-off method with enough in use, cuts the model down to
// three quarters of the memory.
void Model::restore_model(Ptr c1) {
  if (broken_) return;
  memory_.reset_text();
  Ptr c = max_context_;
  // Each context between max_context_ and c1 got a state in this update; that last state is
  // removed, and a context left with one state goes back to binary.
  for (; c != c1; c = suffix(c)) {
    set_num_stats(c, num_stats(c) - 1);
    if (num_stats(c) == 0) {
      Ptr s = stats(c);
      set_flags(c, (flags(c) & 0x10) + high_bit_flag(symbol(s)));
      copy_state(one_state(c), s);
      memory_.special_free_unit(s);
      set_freq(one_state(c), (freq(one_state(c)) + 11) >> 3);
    } else {
      refresh(c, (num_stats(c) + 3) >> 1, 0);
    }
  }
  // The remaining contexts down to min_context_ are aged: binary frequencies are halved rounding
  // up, and others are rescaled once the total passes 128 + 4 * num_stats.
  for (; c != min_context_; c = suffix(c)) {
    if (num_stats(c) == 0) {
      set_freq(one_state(c), freq(one_state(c)) - (freq(one_state(c)) >> 1));
    } else {
      set_summ_freq(c, summ_freq(c) + 4);
      if (summ_freq(c) > 128 + 4 * num_stats(c)) refresh(c, (num_stats(c) + 2) >> 1, 1);
    }
  }
  // The model starts afresh unless it uses cut-off and at least half the memory is in use.
  if (!cut_off_ || memory_.used() < (memory_.size() >> 1)) {
    restart();
    return;
  }
  while (suffix_ref(max_context_) != 0) max_context_ = suffix(max_context_);
  for (;;) {
    cut_changes_ = 0;
    cut_off(max_context_, 0);
    memory_.expand_text_area();
    if (memory_.used() <= 3 * (memory_.size() >> 2)) break;
    // A pass that changes nothing would repeat forever; no encoder's model gets here.
    if (cut_changes_ == 0) {
      broken_ = true;
      return;
    }
  }
  memory_.glue_count = 0;
  order_fall_ = max_order_;
}

}  // namespace archive::zip::detail::ppmd
