// The BPE encoder: the input is a tokenizer.json, then after a NUL byte the
// text to encode.

#include "fuzz/input_parts.hpp"
#include "text/tokenizer/encoder.hpp"

#include <cstdlib>

namespace {

void check_ids(const talvex::tokenizer::Encoder& encoder, const std::vector<std::uint32_t>& ids) {
  for (std::uint32_t id : ids) {
    // Every id given out is one the encoder knows.
    if (id >= encoder.id_count()) std::abort();
    (void)encoder.token_bytes(id);
    (void)encoder.is_special(id);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = velmora_fuzz::split_at_nul(data, size);
  auto encoder = talvex::tokenizer::Encoder::from_json_text(parts.head);
  if (!encoder) return 0;
  if (auto ids = encoder->encode(parts.tail)) check_ids(*encoder, *ids);
  if (auto ids = encoder->encode_plain(parts.tail)) check_ids(*encoder, *ids);
  (void)encoder->token_id(std::string(parts.tail));
  return 0;
}
