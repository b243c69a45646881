#pragma once
// What the C interface cannot carry in its results: the cause of the last
// generation that an engine exception ended, kept per thread like errno.

#include <string>

namespace llm::shim {

// The failure text of the last llm_response_stream call on this thread that an
// engine exception ended, then forgets it; empty when that call did not fail.
std::string take_generation_error();

}  // namespace llm::shim
