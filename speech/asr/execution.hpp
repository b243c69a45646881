#pragma once
// Execution settings of the recognisers' ONNX Runtime sessions. Sessions run
// on the CPU with graph optimisation at the highest level (the session
// wrapper's fixed choice); only the thread counts are settings.

#include <cstddef>

#include "common/onnx_session.hpp"

namespace talvex::execution {

struct ModelConfig {
  std::size_t intra_threads = 4;
  std::size_t inter_threads = 1;

  // `options` with these thread counts applied.
  common::OnnxSessionSettings apply_to_session_builder(common::OnnxSessionSettings options) const {
    options.intra_op_threads = static_cast<int>(intra_threads);
    options.inter_op_threads = static_cast<int>(inter_threads);
    return options;
  }
};

}  // namespace talvex::execution
