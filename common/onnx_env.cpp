#include "common/onnx_env.hpp"

#include "common/onnx_api.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace common {
namespace {

constexpr const char* kOnnxRuntimeLibrary = "libonnxruntime.so.1";

std::string dl_cause() {
  const char* cause = ::dlerror();
  return cause != nullptr ? cause : "unknown cause";
}

// The folders the executable's run path names, $ORIGIN expanded, in the loader's order.
std::vector<std::string> run_path_folders() {
  std::vector<std::string> folders;
  void* self = ::dlopen(nullptr, RTLD_NOW);
  Dl_serinfo size{};
  if (self == nullptr || ::dlinfo(self, RTLD_DI_SERINFOSIZE, &size) != 0) return folders;
  std::unique_ptr<Dl_serinfo, decltype(&std::free)> info(static_cast<Dl_serinfo*>(std::malloc(size.dls_size)),
                                                         &std::free);
  if (info == nullptr || ::dlinfo(self, RTLD_DI_SERINFOSIZE, info.get()) != 0 ||
      ::dlinfo(self, RTLD_DI_SERINFO, info.get()) != 0) {
    return folders;
  }
  for (unsigned i = 0; i < info->dls_cnt; ++i) folders.emplace_back(info->dls_serpath[i].dls_name);
  return folders;
}

// The library where the executable's run path finds it: beside an installed
// executable, the build's copy in a build. Looked up here rather than left to
// dlopen, which searches the run path of its caller, and a sanitizer's
// interceptor is the caller then.
void* open_library() {
  for (const std::string& folder : run_path_folders()) {
    const std::string path = folder + "/" + kOnnxRuntimeLibrary;
    if (::access(path.c_str(), F_OK) == 0) return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  // The loader's cache; its error names the library.
  return ::dlopen(kOnnxRuntimeLibrary, RTLD_NOW | RTLD_LOCAL);
}

// Opened on first use, not at start: relocating the library at start-up delays the
// window's first paint. It stays open for the life of the process.
Status load_onnx_api() {
  const std::string step = "Failed to load ONNX Runtime: ";
  void* library = open_library();
  if (library == nullptr) return fail(step + dl_cause());
  using GetApiBase = const OrtApiBase* (*)();
  auto* get_api_base = reinterpret_cast<GetApiBase>(::dlsym(library, "OrtGetApiBase"));
  if (get_api_base == nullptr) {
    const std::string cause = dl_cause();
    ::dlclose(library);
    return fail(step + cause);
  }
  const OrtApiBase* base = get_api_base();
  const OrtApi* api = base != nullptr ? base->GetApi(ORT_API_VERSION) : nullptr;
  if (api == nullptr) {
    std::string version = base != nullptr ? base->GetVersionString() : "unknown";
    ::dlclose(library);
    return fail(step + kOnnxRuntimeLibrary + " (version " + version + ") does not offer API version " +
                std::to_string(ORT_API_VERSION));
  }
  Ort::InitApi(api);
  return {};
}

}  // namespace

Result<Ort::Env*> shared_onnx_env() {
  static std::mutex lock;
  static bool api_ready = false;
  static std::unique_ptr<Ort::Env> env;
  std::lock_guard guard(lock);
  if (!api_ready) {
    if (auto loaded = load_onnx_api(); !loaded) return loaded.failure();
    api_ready = true;
  }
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
