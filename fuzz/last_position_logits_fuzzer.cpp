// The logits rewrite on model bytes: any input is read without a crash, and a
// rewritten model parses again and is not rewritten a second time.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "llm/engine/last_position_logits.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view model(reinterpret_cast<const char*>(data), size);
  const auto rewritten = llm_engine::onnx::last_position_logits(model);
  if (rewritten && llm_engine::onnx::last_position_logits(*rewritten)) std::abort();
  return 0;
}
