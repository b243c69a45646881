#pragma once
// The command lists of each module, gathered by the command table in its order.

#include "src/lib/command.hpp"

#include <vector>

namespace velmora_lib {}  // namespace velmora_lib
