#pragma once
// The commands `check_perm` and `request_perm` (answered at once, on the
// window event loop's thread).

#include "commands/command.hpp"
#include "common/result.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace velmora_lib {

inline constexpr std::chrono::milliseconds kPermissionRequestTimeout{30000};

// "Authorized", "Denied" or "Not decided".
common::Result<std::string> check_perm(const std::string& service);

// Succeeds when the permission is granted, asking the user when nothing is
// decided yet and waiting up to `timeout` for the answer.
common::Status request_perm(const std::string& service, std::chrono::milliseconds timeout = kPermissionRequestTimeout);

std::vector<commands::CommandSpec> permission_commands();

}  // namespace velmora_lib
