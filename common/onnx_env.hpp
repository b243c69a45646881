#pragma once
// The process-wide ONNX Runtime environment: ONNX Runtime wants one OrtEnv shared
// by every session. Made on first use; a failed attempt is retried by the next caller.

#include "common/result.hpp"

namespace Ort {
struct Env;
}

namespace common {

Result<Ort::Env*> shared_onnx_env();

}  // namespace common
