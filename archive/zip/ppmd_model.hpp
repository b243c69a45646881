#pragma once
// PPMd variant I revision 1, the model of zip's PPMd method: contexts of up
// to `max_order` previous bytes predict the next one, decoded with the
// range decoder below. When its memory is full the model starts afresh
// (restart) or drops its rarely used branches (cut-off), as the encoder did.

#include "archive/zip/ppmd_memory.hpp"

#include <cstdint>

namespace archive::zip::detail::ppmd {

// The range decoder of PPMd variant I, reading from [next, end); bytes past
// the end read as 0 and set `overrun`.
struct RangeDecoder {
  const unsigned char* next = nullptr;
  const unsigned char* end = nullptr;
  bool overrun = false;
  std::uint32_t range = 0xFFFFFFFF;
  std::uint32_t code = 0;
  std::uint32_t low = 0;

  // False for a start no encoder writes.
  bool start();
  // The count within `total` that the code points at; `total` or more when
  // no symbol can be meant.
  std::uint32_t threshold(std::uint32_t total);
  void decode(std::uint32_t start, std::uint32_t size);
  unsigned char byte();
};

inline constexpr int kEndMark = -1;
inline constexpr int kCorrupt = -2;

class Model {
 public:
  // `memory` is allocated; the model owns its contents from here on.
  Model(Memory& memory, unsigned max_order, bool cut_off);

  // The next byte, kEndMark, or kCorrupt for data no encoder writes.
  int decode_symbol(RangeDecoder& rc);

 private:
  struct See {
    std::uint16_t summ;
    std::uint8_t shift;
    std::uint8_t count;
  };

  Ptr ctx(std::uint32_t ref) const { return memory_.at(ref); }
  Ptr stats(Ptr context) const;
  Ptr suffix(Ptr context) const;
  // The state of `sym` in a context of several; none (and the model broken)
  // when it is missing, which no encoder's model allows.
  Ptr find_state(Ptr c, unsigned sym);

  void restart();
  int decode_binary(RangeDecoder& rc, unsigned char* mask);
  int decode_masked(RangeDecoder& rc, unsigned char* mask);
  See* make_esc_freq(unsigned masked, std::uint32_t* esc_freq);
  void update1();
  void update1_0();
  void update2();
  void update_bin();
  void next_context();
  void update_model();
  Ptr create_successors(bool skip, Ptr s1, Ptr c);
  Ptr reduce_order(Ptr s1, Ptr c);
  void rescale();
  void refresh(Ptr c, unsigned old_units, unsigned scale);
  std::uint32_t cut_off(Ptr c, unsigned order);
  void cut_successor(Ptr s, unsigned order);
  void restore_model(Ptr c1);

  Memory& memory_;
  unsigned max_order_;
  bool cut_off_;
  Ptr min_context_ = nullptr;
  Ptr max_context_ = nullptr;
  Ptr found_state_ = nullptr;
  unsigned order_fall_ = 0;
  unsigned init_esc_ = 0;
  unsigned prev_success_ = 0;
  std::int32_t run_length_ = 0;
  std::int32_t init_rl_ = 0;
  std::uint16_t bin_summ_[25][64] = {};
  See see_[24][32] = {};
  See dummy_see_{0, 7, 64};
  bool broken_ = false;
  std::uint32_t cut_changes_ = 0;  // successors and states changed by a cut-off pass
};

}  // namespace archive::zip::detail::ppmd
