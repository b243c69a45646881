#pragma once
// Fault injection for tests of the code above the hardware layer: calls that
// fail with kInjectedFaultError, spoiled buffers and a device slow to stop,
// installed as the layer's hooks. Like the source, the faults set when a tap
// is created stay with that tap and its devices.

#include "platform/audio/core_audio.hpp"
#include "platform/audio/system_audio_source.hpp"

#include <chrono>

namespace platform::audio {

inline constexpr OSStatus kInjectedFaultError = static_cast<OSStatus>(four_char_code("flt!"));

enum class BufferFault { none, null_data, empty, misaligned };

// Each flag makes that call fail with kInjectedFaultError.
struct FaultConfig {
  bool create_tap = false;
  bool tap_uid = false;
  bool tap_format = false;
  bool aggregate_device = false;
  bool io_proc = false;
  bool device_start = false;
  // Applied to every buffer a started device delivers.
  BufferFault buffer = BufferFault::none;
  // A device that takes this long to stop, as a hung driver would.
  std::chrono::milliseconds stop_delay{0};
};

// Replaces the layer's hooks with these faults; reset_system_audio removes them.
void set_fault_injection(FaultConfig faults);

}  // namespace platform::audio
