// tokenizer.json loading and decoding: the input is the file, then after a NUL
// byte the ids to decode (4 bytes each, little-endian) besides the first ids.

#include "common/utf8.hpp"
#include "fuzz/input_parts.hpp"
#include "text/tokenizer/tokenizer.hpp"

#include <cstdlib>
#include <vector>

namespace {

constexpr std::uint32_t kFirstIds = 300;

std::vector<std::uint32_t> ids_to_decode(std::string_view tail) {
  std::vector<std::uint32_t> ids;
  for (std::uint32_t id = 0; id < kFirstIds; ++id) ids.push_back(id);
  for (std::size_t at = 0; at + 4 <= tail.size(); at += 4) {
    std::uint32_t id = 0;
    for (std::size_t i = 0; i < 4; ++i)
      id |= static_cast<std::uint32_t>(static_cast<unsigned char>(tail[at + i])) << (8 * i);
    ids.push_back(id);
  }
  return ids;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = velmora_fuzz::split_at_nul(data, size);
  auto tokenizer = talvex::tokenizer::Tokenizer::from_json_text(parts.head);
  if (!tokenizer) return 0;
  const auto ids = ids_to_decode(parts.tail);
  for (bool skip_special : {false, true}) {
    (void)tokenizer->token_texts(ids, skip_special);
    auto text = tokenizer->decode(ids, skip_special);
    // Decoded text is always well-formed UTF-8.
    if (text && !common::utf8::is_valid_utf8(*text)) std::abort();
  }
  return 0;
}
