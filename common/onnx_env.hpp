#pragma once
// The process-wide ONNX Runtime environment: ONNX Runtime wants one OrtEnv shared
// by every session. Made on first use; a failed attempt is retried by the next caller.
//
// ONNX Runtime is not linked: its library (libonnxruntime.so.1, found through the
// executable's run path: beside it when installed) is opened here on first use, and
// its API set up for the C++ wrapper. Every use of the wrapper comes after a
// successful call of shared_onnx_env().

#include "common/result.hpp"

namespace Ort {
struct Env;
}

namespace common {

// Fails with "Failed to load ONNX Runtime: <cause>" when the library cannot be
// opened or lacks the API this build needs.
Result<Ort::Env*> shared_onnx_env();

}  // namespace common
