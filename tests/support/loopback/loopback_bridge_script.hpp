#pragma once
// The page side of the loopback test transport: the bridge script with
// same-origin HTTP requests for calls and an event stream for deliveries.

#include <string>

namespace shell {

std::string loopback_bridge_script();

}  // namespace shell
