#pragma once
// Privacy permissions through the system's privacy framework, loaded at run
// time: `check_permission` reads a service's decision without asking,
// `request_permission` asks the user and answers later through a callback.
//
// The framework file is opened once per process, on first use: the path in
// VELMORA_PRIVACY_FRAMEWORK when set (tests), otherwise the stand-in
// libvelmora_privacy.so beside the executable. A failed open is final.

#include "common/result.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace velmora_lib::permission {

using PermissionCallback = std::function<void(bool granted)>;

// The latest request's callback: one lock-guarded slot for the process.
struct PermissionCallbackSlot {
  std::mutex mutex;
  PermissionCallback callback;
};
std::shared_ptr<PermissionCallbackSlot> PERMISSION_CALLBACK();

// The framework file that the process opens on first use.
std::string framework_path();

// 0 authorized, 1 denied, 2 not decided, anything else unknown.
common::Result<std::int32_t> check_permission(const std::string& service);

// Hands the request to the framework and returns. The answer goes to the
// callback stored when the request was made, so a late answer can never
// reach a request made after it.
common::Status request_permission(const std::string& service);

// Stores `callback` in PERMISSION_CALLBACK, replacing the one before.
void set_permission_callback(PermissionCallback callback);

}  // namespace velmora_lib::permission
