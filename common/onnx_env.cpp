#include "common/onnx_env.hpp"

#include <onnxruntime_cxx_api.h>

#include <memory>
#include <mutex>

namespace common {

Result<Ort::Env*> shared_onnx_env() {
  static std::mutex lock;
  static std::unique_ptr<Ort::Env> env;
  std::lock_guard guard(lock);
  if (!env) {
    try {
      env = std::make_unique<Ort::Env>(ORT_LOGGING_LEVEL_WARNING, "velmora");
    } catch (const Ort::Exception& e) {
      return fail(std::string("Failed to create ONNX Runtime environment: ") + e.what());
    }
  }
  return env.get();
}

}  // namespace common
