// The context a common export folder gets: its model's own limit, shortened only
// where the machine's memory cannot hold the key/value cache.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "llm/engine/cache_budget.hpp"
#include "llm/engine/onnx_engine_config.hpp"
#include "tests/llm/engine/tiny_model.hpp"

namespace llm_engine::onnx::testing {
namespace {

// Only the MemAvailable line counts, in kB, shifted left by 10 to give bytes. A missing line, a
// non-number, a value too large to read, a key with a prefix, or a unit other than kB answers
// nullopt.
TEST(CacheBudget, ReadsTheAvailableMemory) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> bytes;
  };
  for (const Case& c : {Case{"MemTotal:       24681208 kB\nMemFree: 1 kB\nMemAvailable:   16400000 kB\n",
                             16400000ull << 10},
                        Case{"MemAvailable: 7 kB", 7ull << 10}, Case{"MemTotal: 5 kB\n", std::nullopt},
                        Case{"MemAvailable: lots\n", std::nullopt}, Case{"MemAvailable: 99999999999999999999 kB\n",
                                                                          std::nullopt},
                        Case{"XMemAvailable: 7 kB\n", std::nullopt}, Case{"MemAvailable: 7 MB\n", std::nullopt}})
    EXPECT_EQ(parse_available_memory(c.text), c.bytes) << c.text;
}

TEST(CacheBudget, KeepsTheCacheWithinHalfTheMemory) {
  // 24 layers, 2 heads of 64 floats, key and value: 24,576 bytes a position.
  const double per_position = 2.0 * 24 * 2 * 64 * 4;
  // Half of 16 GiB holds far more than 32768 positions, so the model's own limit stands.
  EXPECT_EQ(positions_within(32768, per_position, 16ull << 30), 32768);
  // Half of 512 MiB is 268,435,456 bytes; divided by 24,576 that is 10922.67, kept as 10922.
  EXPECT_EQ(positions_within(32768, per_position, 512ull << 20), 10922);
  // With no memory at all, one position is still granted.
  EXPECT_EQ(positions_within(32768, per_position, 0), 1);
  // A cost of zero bytes a position leaves the limit unchanged.
  EXPECT_EQ(positions_within(100, 0.0, 0), 100);
}

TEST(CacheBudget, AnExportFolderTakesItsModelsOwnContext) {
  // A config without max_position_embeddings, the 0 case, gets a context of 8192.
  for (const auto& [positions, expected] : {std::pair{32768, 32768}, std::pair{256, 256}, std::pair{0, 8192}}) {
    nlohmann::json config = {{"model_type", "qwen2"}, {"num_hidden_layers", 2}};
    if (positions > 0) config["max_position_embeddings"] = positions;
    TinyModelFolder folder(config);
    folder.copy_in(kTinyFolder / "model.onnx", "onnx/model_q4.onnx");
    folder.copy_in(kTinyFolder / "tokenizer.json", "tokenizer.json");
    auto read = read_engine_config(folder.config_path(), config);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->context_length, expected) << positions;
  }
}

}  // namespace
}  // namespace llm_engine::onnx::testing
