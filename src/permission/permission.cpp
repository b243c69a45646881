/*
 * Talks to the privacy framework library through dlopen and dlsym. TCC_FRAMEWORK opens the library
 * once, and each call looks up its symbol afresh. check_permission returns the preflight
 * function's status. request_permission wraps the current callback in a reference-counted
 * CompletionBlock, which the framework invokes with the answer. The callback slot is one
 * process-wide object behind its mutex.
 */
#include "src/permission/permission.hpp"

#include "platform/privacy/privacy_framework.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

namespace velmora_lib::permission {
namespace {

constexpr const char* kFrameworkFile = "libvelmora_privacy.so";

// TCC_FRAMEWORK: the handle, opened at most once; null after a failed open.
void* TCC_FRAMEWORK() {
  // std::call_once makes concurrent first calls open the library exactly once, and a null handle
  // from a failed open stays for the process.
  static std::once_flag once;
  static void* handle = nullptr;
  std::call_once(once, [] { handle = ::dlopen(framework_path().c_str(), RTLD_NOW | RTLD_LOCAL); });
  return handle;
}

// A completion block around the request's own callback.
struct CompletionBlock : velmora_privacy_block {
  // Starts at 1 for the reference held by request_permission; the framework's retain and release
  // calls adjust it.
  std::atomic<int> references{1};
  PermissionCallback callback;
};

void invoke_block(velmora_privacy_block* self, bool granted) {
  // The cast holds because every block handed out here is a CompletionBlock; an empty callback
  // means nothing is called.
  auto* block = static_cast<CompletionBlock*>(self);
  if (block->callback) block->callback(granted);
}

void retain_block(velmora_privacy_block* self) { static_cast<CompletionBlock*>(self)->references.fetch_add(1); }

void release_block(velmora_privacy_block* self) {
  auto* block = static_cast<CompletionBlock*>(self);
  // fetch_sub returns the old count, so 1 means this was the last reference.
  if (block->references.fetch_sub(1) == 1) delete block;
}

// Borrows the string's bytes without copying, so the result is usable only while service lives
// unchanged.
velmora_privacy_string service_string(const std::string& service) { return {service.data(), service.size()}; }

}  // namespace

std::shared_ptr<PermissionCallbackSlot> PERMISSION_CALLBACK() {
  // A function-local static: created on first use and shared by every caller.
  static const auto slot = std::make_shared<PermissionCallbackSlot>();
  return slot;
}

std::string framework_path() {
  // An empty variable counts as unset.
  if (const char* path = std::getenv("VELMORA_PRIVACY_FRAMEWORK"); path != nullptr && path[0] != '\0') return path;
  std::error_code ec;
  // On error exe stays empty, and the result is then just the bare file name.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (exe.parent_path() / kFrameworkFile).string();
}

common::Result<std::int32_t> check_permission(const std::string& service) {
  void* framework = TCC_FRAMEWORK();
  if (framework == nullptr) return common::fail("Failed to load TCC framework");
  const auto name = service_string(service);
  auto* preflight =
      reinterpret_cast<velmora_privacy_preflight_fn>(::dlsym(framework, VELMORA_PRIVACY_PREFLIGHT_SYMBOL));
  if (preflight == nullptr)
    return common::fail(std::string("Failed to load symbol: ") + VELMORA_PRIVACY_PREFLIGHT_SYMBOL);
  // The raw status is returned; check_perm maps its values to text.
  return preflight(&name, nullptr);
}

common::Status request_permission(const std::string& service) {
  void* framework = TCC_FRAMEWORK();
  if (framework == nullptr) return common::fail("Failed to load TCC framework");
  const auto name = service_string(service);
  auto* request = reinterpret_cast<velmora_privacy_request_fn>(::dlsym(framework, VELMORA_PRIVACY_REQUEST_SYMBOL));
  if (request == nullptr) return common::fail(std::string("Failed to load symbol: ") + VELMORA_PRIVACY_REQUEST_SYMBOL);
  // Allocated on the heap because the framework may invoke it after this function returns.
  auto* block = new CompletionBlock();
  block->invoke = invoke_block;
  block->retain = retain_block;
  block->release = release_block;
  {
    auto slot = PERMISSION_CALLBACK();
    std::lock_guard lock(slot->mutex);
    // Copied under the slot's lock, so a later set_permission_callback does not change where this
    // answer goes.
    block->callback = slot->callback;
  }
  request(&name, nullptr, block);
  // Drops this function's reference: a block the framework retained lives on, otherwise it is
  // deleted here.
  release_block(block);
  return {};
}

void set_permission_callback(PermissionCallback callback) {
  auto slot = PERMISSION_CALLBACK();
  std::lock_guard lock(slot->mutex);
  slot->callback = std::move(callback);
}

}  // namespace velmora_lib::permission
