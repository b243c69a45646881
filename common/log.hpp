#pragma once
// The lines a command writes as it goes: progress to standard output, warnings
// about skipped or degraded work to standard error. Each line is written whole
// and flushed at once, from any thread. A test installs a sink to read them
// (tests/support/log_capture.hpp).

#include <functional>
#include <string_view>

namespace common::log {

enum class Stream { out, err };

// Receives each line without its newline.
using Sink = std::function<void(Stream, std::string_view line)>;

void progress(std::string_view line);
void warning(std::string_view line);

// Sends every later line to `sink` (the standard streams when empty) and
// answers the sink it replaces.
Sink set_sink(Sink sink);

}  // namespace common::log
