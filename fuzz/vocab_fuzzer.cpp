// The TDT model's vocab.txt on hostile files.

#include "speech/asr/tdt/vocab.hpp"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto vocabulary = talvex::vocab::Vocabulary::parse(std::string(reinterpret_cast<const char*>(data), size));
  if (!vocabulary) return 0;
  // A parsed vocabulary may hold at most kMaxTokenId + 1 entries, one for each id from zero up.
  if (vocabulary->size() > talvex::vocab::Vocabulary::kMaxTokenId + 1) std::abort();
  // Looks up every id below size(), discarding each token, so only a crash fails.
  for (std::size_t id = 0; id < vocabulary->size(); ++id) (void)vocabulary->token(id);
  return 0;
}
