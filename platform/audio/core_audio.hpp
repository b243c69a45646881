#pragma once
// Our Core-Audio-shaped hardware layer: process taps, aggregate devices built
// from a description dictionary, property reads, I/O procedure registration,
// device start and stop, and destruction. The capture's Core-Audio-shaped
// adapter (capture/system_audio/tap_capture.hpp) is written against these
// calls; behind them sit the sources of system_audio_source.hpp (PulseAudio's
// default monitor, a WAV file) and the hooks of tests there.
//
// Promises:
// - Every call returns kNoError or a non-zero status; nothing throws. No call
//   holds the registry's lock while it waits on an audio server, and none
//   waits on one for more than a few seconds.
// - A started device calls its I/O procedure on a thread of its own with one
//   input buffer of mono 32-bit floats per call, until device_stop or the
//   device's destruction, which wait for the running call to return. The
//   input time's host_time is when the buffer's first sample was captured, in
//   nanoseconds of std::chrono::steady_clock, so a server that starts late or
//   leaves a gap shows in it. A device whose server goes away or stops
//   answering stops calling it, and its kDeviceIsAliveSelector answers 0.
// - An aggregate device description must name the sub-device
//   kBuiltInSpeakerUid (the system's default output), one existing tap by its
//   UID, and a "uid" that no existing device has.

#include "platform/audio/core_foundation.hpp"

#include <cstdint>
#include <string>

namespace platform::audio {

using OSStatus = std::int32_t;
using AudioObjectID = std::uint32_t;
using IoProcId = std::uint32_t;

constexpr std::uint32_t four_char_code(const char (&code)[5]) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

inline constexpr OSStatus kNoError = 0;
inline constexpr OSStatus kBadObjectError = static_cast<OSStatus>(four_char_code("!obj"));
inline constexpr OSStatus kUnknownPropertyError = static_cast<OSStatus>(four_char_code("who?"));
inline constexpr OSStatus kBadPropertySizeError = static_cast<OSStatus>(four_char_code("!siz"));
inline constexpr OSStatus kBadDescriptionError = static_cast<OSStatus>(four_char_code("!dsc"));
inline constexpr OSStatus kDeviceUnavailableError = static_cast<OSStatus>(four_char_code("!dev"));
inline constexpr OSStatus kIllegalOperationError = static_cast<OSStatus>(four_char_code("nope"));

// "'!dev' (560227702)": the status as its four characters where printable, and its number.
std::string status_text(OSStatus status);

inline constexpr AudioObjectID kUnknownObject = 0;
inline constexpr const char* kBuiltInSpeakerUid = "BuiltInSpeakerDevice";

struct PropertyAddress {
  std::uint32_t selector;
  std::uint32_t scope;
  std::uint32_t element;
};

inline constexpr std::uint32_t kTapUidSelector = four_char_code("tuid");
// Device properties: whether it still delivers (a std::uint32_t, 0 once its
// source failed), and, our own addition, why not (a retained cf::StringRef,
// empty while it is alive: the server's readable cause, as "cannot record the
// default monitor: Connection refused").
inline constexpr std::uint32_t kDeviceIsAliveSelector = four_char_code("livn");
inline constexpr std::uint32_t kDeviceFailureSelector = four_char_code("derr");
inline constexpr std::uint32_t kTapFormatSelector = four_char_code("tfmt");
inline constexpr std::uint32_t kGlobalScope = four_char_code("glob");
inline constexpr std::uint32_t kMainElement = 0;

// The stream description a tap reports: 40 bytes.
struct StreamDescription {
  double sample_rate;
  std::uint32_t format_id;
  std::uint32_t format_flags;
  std::uint32_t bytes_per_packet;
  std::uint32_t frames_per_packet;
  std::uint32_t bytes_per_frame;
  std::uint32_t channels_per_frame;
  std::uint32_t bits_per_channel;
  std::uint32_t reserved;
};
static_assert(sizeof(StreamDescription) == 40);

inline constexpr std::uint32_t kLinearPcmFormat = four_char_code("lpcm");
inline constexpr std::uint32_t kFloatFormatFlag = 1u << 0;
inline constexpr std::uint32_t kPackedFormatFlag = 1u << 3;

struct AudioBuffer {
  std::uint32_t channels;
  std::uint32_t byte_size;
  void* data;
};

struct AudioBufferList {
  std::uint32_t buffer_count;
  AudioBuffer buffers[1];
};

struct AudioTimeStamp {
  double sample_time;
  std::uint64_t host_time;
};

using IoProc = OSStatus (*)(AudioObjectID device, const AudioTimeStamp* now, const AudioBufferList* input,
                            const AudioTimeStamp* input_time, AudioBufferList* output,
                            const AudioTimeStamp* output_time, void* client_data);

// A process-tap description: which processes to tap and how to mix them.
class TapDescription final : public cf::Object {
 public:
  TapDescription(bool mono, bool global, cf::ArrayRef excluded_processes);
  ~TapDescription() override;
  const bool mono;
  const bool global;
  const cf::ArrayRef excluded_processes;
};
using TapDescriptionRef = const TapDescription*;

// A tap of every process, mixed to mono, except the processes listed.
TapDescriptionRef tap_description_init_mono_global_excluding(cf::ArrayRef processes);

// An audio format made from a stream description; null when the description
// is not a usable linear-PCM format.
class AudioFormat final : public cf::Object {
 public:
  explicit AudioFormat(const StreamDescription& description);
  const StreamDescription description;
  double sample_rate() const { return description.sample_rate; }
  std::uint32_t channel_count() const { return description.channels_per_frame; }
};
using AudioFormatRef = const AudioFormat*;

AudioFormatRef audio_format_init_with_stream_description(const StreamDescription* description);

OSStatus create_process_tap(TapDescriptionRef description, AudioObjectID* tap);
OSStatus destroy_process_tap(AudioObjectID tap);

// Tap properties: kTapUidSelector (a retained cf::StringRef; data size must be
// the size of a pointer) and kTapFormatSelector (a StreamDescription); device
// properties: kDeviceIsAliveSelector and kDeviceFailureSelector. Answered from
// the registry alone, never from a server.
OSStatus get_property_data(AudioObjectID object, const PropertyAddress& address, std::uint32_t qualifier_size,
                           const void* qualifier, std::uint32_t* data_size, void* data);

OSStatus create_aggregate_device(cf::DictionaryRef description, AudioObjectID* device);
OSStatus destroy_aggregate_device(AudioObjectID device);

OSStatus create_io_proc_id(AudioObjectID device, IoProc proc, void* client_data, IoProcId* proc_id);
OSStatus device_start(AudioObjectID device, IoProcId proc_id);
OSStatus device_stop(AudioObjectID device, IoProcId proc_id);

// For tests: the description a device was made from (retained; null when no
// such device), and the number of taps and devices not yet destroyed.
cf::DictionaryRef copy_aggregate_device_description(AudioObjectID device);
std::size_t live_audio_objects();

}  // namespace platform::audio
