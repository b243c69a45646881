#pragma once
// A fault of a running recording, as the page hears of it: the event
// "recording-fault" with the payload
//   {"source": "microphone" | "system", "file_path": <that side's path, as the
//    page passed it>, "message": <readable cause>, "stopped": <bool>}
// sent the moment the fault happens. `stopped` true: both sides have already
// been stopped and their files finalised with what reached the disk; false:
// a warning, the recording goes on.

#include "common/json_text.hpp"

#include <functional>
#include <string>

namespace velmora_lib::recording {

inline constexpr const char* kRecordingFaultEvent = "recording-fault";

struct RecordingFault {
  std::string source;  // "microphone" or "system"
  std::string file_path;
  std::string message;
  bool stopped = false;
};

// Tells the page of a fault; the commands emit the event through it.
using FaultReport = std::function<void(const RecordingFault&)>;

common::JsonText fault_payload(const RecordingFault& fault);

}  // namespace velmora_lib::recording
