#pragma once
// A decoder export computes logits for every position it is fed, but the engine
// reads only the last: over a 128-token prefill chunk that is 128 products with
// the vocabulary where one would do. `last_position_logits` rewrites the model's
// bytes so that the hidden state is cut to its last position (a Slice on the
// sequence axis, the last but one) just before the output projection.
//
// Only a path it can prove exact is rewritten: from "logits" back through Identity,
// Cast and elementwise ops with constant operands, each tensor used once, to a
// MatMul, MatMulNBits or MatMulInteger with a constant weight; the projection and
// everything after it work row by row, so the last row is what it was. Anything
// else (or bytes that are not a model) answers nullopt and the model runs as it is.
// The bytes are outside input: every length is checked, nothing recurses.

#include <optional>
#include <string>
#include <string_view>

namespace llm_engine::onnx {

std::optional<std::string> last_position_logits(std::string_view model);

}  // namespace llm_engine::onnx
