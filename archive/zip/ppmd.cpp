#include "archive/zip/ppmd.hpp"

#include "archive/zip/ppmd_model.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace archive::zip::detail {
namespace {

// One symbol reads at most a few bytes for each context it escapes from, so
// a symbol is decoded only while this much is held or the input has ended.
constexpr std::size_t kSymbolInput = 512;
constexpr std::size_t kPpmdInputHeld = 64 * 1024;
constexpr std::size_t kHeaderSize = 2 + 4;  // the parameter word, the range decoder's start

class Ppmd final : public Decompressor {
 public:
  common::Result<Chunk> run(const unsigned char* in, std::size_t in_size, unsigned char* out, std::size_t out_size,
                            bool input_ends) override;

 private:
  common::Status start();

  std::vector<unsigned char> input_;
  std::size_t pos_ = 0;  // next byte of input_
  ppmd::Memory memory_;
  std::optional<ppmd::Model> model_;
  ppmd::RangeDecoder rc_;
  bool finished_ = false;
};

common::Status Ppmd::start() {
  const unsigned word = input_[0] | (input_[1] << 8);
  const unsigned order = (word & 0xF) + 1;
  // At most 256 MiB, the limit: the word has no room for more.
  const unsigned megabytes = ((word >> 4) & 0xFF) + 1;
  const unsigned restore = word >> 12;
  if (order < 2) return common::fail("invalid PPMd parameters: model order 1");
  if (restore > 1) return common::fail("invalid PPMd parameters: restore method " + std::to_string(restore));
  if (!memory_.allocate(megabytes << 20))
    return common::fail("out of memory for the PPMd decoder (" + std::to_string(megabytes) + " MiB)");
  model_.emplace(memory_, order, restore == 1);
  pos_ = 2;
  rc_.next = input_.data() + pos_;
  rc_.end = input_.data() + input_.size();
  const bool valid = rc_.start();
  pos_ = static_cast<std::size_t>(rc_.next - input_.data());
  if (!valid) return common::fail("corrupt PPMd stream");
  return {};
}

common::Result<Chunk> Ppmd::run(const unsigned char* in, std::size_t in_size, unsigned char* out, std::size_t out_size,
                                bool input_ends) {
  if (pos_ >= kPpmdInputHeld) {
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(pos_));
    pos_ = 0;
  }
  const std::size_t held = input_.size() - pos_;
  const std::size_t taken = std::min(in_size, 2 * kPpmdInputHeld - std::min(2 * kPpmdInputHeld, held));
  input_.insert(input_.end(), in, in + taken);
  const bool last_input = input_ends && taken == in_size;
  if (!model_) {
    if (input_.size() < kHeaderSize) {
      if (last_input) return common::fail("PPMd header too short");
      return Chunk{taken, 0, false};
    }
    if (auto started = start(); !started) return started.failure();
  }
  std::size_t produced = 0;
  rc_.next = input_.data() + pos_;
  rc_.end = input_.data() + input_.size();
  while (!finished_ && produced < out_size) {
    if (static_cast<std::size_t>(rc_.end - rc_.next) < kSymbolInput && !last_input) break;
    const int symbol = model_->decode_symbol(rc_);
    if (rc_.overrun) return common::fail("PPMd stream ended early");
    if (symbol == ppmd::kCorrupt) return common::fail("corrupt PPMd stream");
    if (symbol == ppmd::kEndMark) {
      // The encoder's last bytes leave the decoder's code at 0.
      if (rc_.code != 0) return common::fail("corrupt PPMd stream");
      finished_ = true;
      break;
    }
    out[produced++] = static_cast<unsigned char>(symbol);
  }
  pos_ = static_cast<std::size_t>(rc_.next - input_.data());
  return Chunk{taken, produced, finished_};
}

}  // namespace

std::unique_ptr<Decompressor> make_ppmd_decoder() { return std::make_unique<Ppmd>(); }

}  // namespace archive::zip::detail
