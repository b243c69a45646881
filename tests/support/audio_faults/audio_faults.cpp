/*
 * Turns a FaultConfig into layer hooks: every hooked call is answered with kInjectedFaultError or
 * kNoError according to its flag, and buffer spoiling and a stop delay are added only when
 * configured.
 */
#include "tests/support/audio_faults/audio_faults.hpp"

#include <thread>
#include <utility>

namespace platform::audio {
namespace {

// Values outside the enum fall through to no failure.
bool fails(const FaultConfig& faults, HookedCall call) {
  switch (call) {
    case HookedCall::create_tap:
      return faults.create_tap;
    case HookedCall::tap_uid:
      return faults.tap_uid;
    case HookedCall::tap_format:
      return faults.tap_format;
    case HookedCall::aggregate_device:
      return faults.aggregate_device;
    case HookedCall::io_proc:
      return faults.io_proc;
    case HookedCall::device_start:
      return faults.device_start;
  }
  return false;
}

// Only the first buffer is altered: its data pointer is cleared, its size is zeroed, or two bytes
// are added to its size.
void spoil(BufferFault fault, AudioBufferList& input) {
  switch (fault) {
    case BufferFault::none:
      break;
    case BufferFault::null_data:
      input.buffers[0].data = nullptr;
      break;
    case BufferFault::empty:
      input.buffers[0].byte_size = 0;
      break;
    case BufferFault::misaligned:
      input.buffers[0].byte_size += 2;
      break;
  }
}

}  // namespace

void set_fault_injection(FaultConfig faults) {
  LayerHooks hooks;
  hooks.fail = [faults](HookedCall call) { return fails(faults, call) ? kInjectedFaultError : kNoError; };
  if (faults.buffer != BufferFault::none)
    hooks.buffer = [fault = faults.buffer](AudioBufferList& input) { spoil(fault, input); };
  // A zero or negative delay installs no stopping hook.
  if (faults.stop_delay.count() > 0)
    hooks.stopping = [delay = faults.stop_delay] { std::this_thread::sleep_for(delay); };
  set_layer_hooks(std::move(hooks));
}

}  // namespace platform::audio
