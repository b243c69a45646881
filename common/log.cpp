/*
 * Routes progress and warning lines either to an installed sink or to the standard streams. One
 * mutex guards both writing and set_sink, so a sink is never swapped in the middle of a line and
 * is called by one thread at a time.
 */
#include "common/log.hpp"

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

namespace common::log {
namespace {

std::mutex& sink_mutex() {
  static std::mutex mutex;
  return mutex;
}

Sink& current_sink() {
  static Sink sink;
  return sink;
}

void write(Stream stream, std::string_view line) {
  std::lock_guard lock(sink_mutex());
  if (const Sink& sink = current_sink()) {
    sink(stream, line);
    return;
  }
  // One write per line, so lines from two threads never interleave.
  std::FILE* file = stream == Stream::out ? stdout : stderr;
  std::string text(line);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), file);
  std::fflush(file);
}

}  // namespace

void progress(std::string_view line) { write(Stream::out, line); }
void warning(std::string_view line) { write(Stream::err, line); }

Sink set_sink(Sink sink) {
  std::lock_guard lock(sink_mutex());
  return std::exchange(current_sink(), std::move(sink));
}

}  // namespace common::log
