// CTC decoding speed: greedy collapse, the full decoding and the timed pieces
// (one tokenizer decoding per segment, so the cost grows with the square of
// the segment count). Logits of a five-minute chunk at 80 ms per output frame,
// one token every third frame. --quick: one chunk per tokenizer; otherwise five.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/machine_state.hpp"
#include "speech/asr/ctc/decoder.hpp"
#include "text/tokenizer/tokenizer.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// A Unigram vocabulary of 1024 entries: <unk> at id 0, then w1 to w1023 with score -1, where each
// id divisible by 3 lacks the three-byte prefix the others carry.
std::string vocabulary_json() {
  std::string vocab = R"([["<unk>", 0.0])";
  for (int i = 1; i < 1024; ++i) {
    vocab += R"(, [")";
    vocab += (i % 3 == 0) ? "" : "\xE2\x96\x81";
    vocab += "w" + std::to_string(i) + R"(", -1.0])";
  }
  return vocab + "]";
}

// The decoder JSON is spliced in verbatim, so both table entries share the same model and
// vocabulary.
std::string tokenizer_json(const char* decoder) {
  return R"({"model": {"type": "Unigram", "unk_id": 0, "vocab": )" + vocabulary_json() +
         R"(}, "added_tokens": [{"id": 0, "content": "<unk>", "special": true}], "decoder": )" + decoder + "}";
}

// Each of the 1025 columns of a frame is 0 except one at 5.0: every third frame peaks at a random
// token from 1 to 1023 and the others at the blank, so repeated tokens stay separated by blanks
// and are not collapsed. The seed makes each chunk reproducible.
talvex::model::Logits chunk_logits(std::size_t frames, unsigned seed) {
  talvex::model::Logits logits{frames, 1025, std::vector<float>(frames * 1025, 0.0F)};
  std::mt19937 gen(seed);
  std::uniform_int_distribution<std::uint32_t> token(1, 1023);
  for (std::size_t f = 0; f < frames; ++f) {
    logits.values[f * 1025 + (f % 3 == 0 ? token(gen) : talvex::decoder::kCtcBlankId)] = 5.0F;
  }
  return logits;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  bench::print_machine_state("CTC decoder bench");
  const int chunks = quick ? 1 : 5;
  const double chunk_seconds = 300.0;
  // 300 s / 0.08 s gives 3750 output frames per chunk.
  const std::size_t frames = static_cast<std::size_t>(chunk_seconds / 0.08);
  const struct {
    const char* name;
    const char* decoder;
  } tokenizers[] = {
      {"Metaspace", R"({"type": "Metaspace", "replacement": "▁", "prepend_scheme": "always"})"},
      {"Sequence with byte fallback", R"j({"type": "Sequence", "decoders": [
          {"type": "Replace", "pattern": {"String": "▁"}, "content": " "}, {"type": "ByteFallback"},
          {"type": "Fuse"}, {"type": "Strip", "content": " ", "start": 1, "stop": 0},
          {"type": "Replace", "pattern": {"Regex": " +(?=[.,!?])"}, "content": ""}]})j"},
  };
  for (const auto& t : tokenizers) {
    auto tokenizer = talvex::tokenizer::Tokenizer::from_json_text(tokenizer_json(t.decoder));
    if (!tokenizer) {
      std::printf("%s: %s\n", t.name, tokenizer.error().c_str());
      return 1;
    }
    // The tokenizer is moved into the decoder, which is built once per table entry and reused for
    // every chunk.
    const talvex::decoder::ParakeetDecoder decoder(std::move(tokenizer).value());
    double wall = 0.0;
    std::size_t pieces = 0;
    for (int c = 0; c < chunks; ++c) {
      const auto logits = chunk_logits(frames, static_cast<unsigned>(c + 1));
      // The clock covers only decoding; building the logits stays outside it.
      const auto start = Clock::now();
      auto result = decoder.decode_with_timestamps(logits, 160, 16000);
      wall += std::chrono::duration<double>(Clock::now() - start).count();
      if (!result) {
        std::printf("%s: %s\n", t.name, result.error().display().c_str());
        return 1;
      }
      // pieces is summed over the chunks and printed as a per-chunk average by integer division.
      pieces += result->tokens.size();
    }
    // The real-time factor is audio seconds over decoding seconds; e.g. 5 chunks (1500 s) decoded
    // in 0.5 s prints 3000 x.
    std::printf("ctc decoding, %-28s: %7.1f ms per 5-min chunk (%zu frames, %zu pieces), %9.0f x real time\n", t.name,
                1000.0 * wall / chunks, frames, pieces / static_cast<std::size_t>(chunks),
                chunk_seconds * chunks / wall);
  }
  return 0;
}
