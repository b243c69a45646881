/*
 * Renders a RecordingFault as the compact JSON object sent with the recording-fault event, with
 * the members source, file_path, message and stopped in that order.
 */
#include "src/recording/recording_fault.hpp"

#include "common/json_writer.hpp"

namespace velmora_lib::recording {

common::JsonText fault_payload(const RecordingFault& fault) {
  common::json::JsonWriter out(common::json::Layout::compact);
  out.begin_object();
  out.member("source", fault.source);
  out.member("file_path", fault.file_path);
  out.member("message", fault.message);
  out.member("stopped", fault.stopped);
  out.end_object();
  return {out.take()};
}

}  // namespace velmora_lib::recording
