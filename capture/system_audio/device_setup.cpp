#include "capture/system_audio/tap_capture.hpp"

#include <cstring>
#include <iostream>
#include <utility>

namespace orvale::audio_capture::macos {
namespace pa = platform::audio;
namespace cf = platform::cf;
namespace {

common::Failure platform_failure(const char* step, pa::OSStatus status) {
  return common::fail(std::string(step) + ": status " + pa::status_text(status));
}

cf::DictionaryRef one_entry_dictionary(const char* key, cf::TypeRef value) {
  cf::StringRef k = cf::string_create(key);
  cf::DictionaryRef d =
      cf::dictionary_create(std::span<const cf::StringRef>(&k, 1), std::span<const cf::TypeRef>(&value, 1));
  cf::release(k);
  return d;
}

cf::ArrayRef one_element_array(cf::TypeRef value) { return cf::array_create(std::span<const cf::TypeRef>(&value, 1)); }

// The aggregate device's eight entries.
cf::DictionaryRef device_description(bool tap_autostart, cf::StringRef uid, cf::ArrayRef subdevices,
                                     cf::ArrayRef taps) {
  const char* names[] = {"private", "tapautostart", "name", "master", "clock", "uid", "subdevices", "taps"};
  cf::StringRef name = cf::string_create("System Capture");
  cf::StringRef speaker = cf::string_create(pa::kBuiltInSpeakerUid);
  const cf::TypeRef values[] = {cf::boolean_true(),
                                tap_autostart ? cf::boolean_true() : cf::boolean_false(),
                                name,
                                speaker,
                                speaker,
                                uid,
                                subdevices,
                                taps};
  cf::StringRef keys[8];
  for (int i = 0; i < 8; ++i) keys[i] = cf::string_create(names[i]);
  cf::DictionaryRef description = cf::dictionary_create(keys, values);
  for (cf::StringRef key : keys) cf::release(key);
  cf::release(name);
  cf::release(speaker);
  return description;
}

common::Result<cf::StringRef> read_tap_uid(pa::AudioObjectID tap) {
  const pa::PropertyAddress address{pa::kTapUidSelector, pa::kGlobalScope, pa::kMainElement};
  cf::StringRef uid = nullptr;
  std::uint32_t size = sizeof uid;  // 8: one reference
  if (pa::OSStatus status = pa::get_property_data(tap, address, 0, nullptr, &size, &uid); status != pa::kNoError)
    return platform_failure("Failed to read the tap's UID", status);
  return uid;
}

}  // namespace

DeviceSetup::DeviceSetup(DeviceSetup&& other) noexcept
    : device_(std::exchange(other.device_, pa::kUnknownObject)), tap_(std::exchange(other.tap_, pa::kUnknownObject)) {}

DeviceSetup::~DeviceSetup() {
  release_device();
  release_tap();
}

void DeviceSetup::release_device() {
  if (device_ != pa::kUnknownObject) pa::destroy_aggregate_device(device_);
  device_ = pa::kUnknownObject;
}

void DeviceSetup::release_tap() {
  if (tap_ != pa::kUnknownObject) pa::destroy_process_tap(tap_);
  tap_ = pa::kUnknownObject;
}

common::Result<DeviceSetup> setup_audio_device(bool tap_autostart) {
  cf::StringRef speaker = cf::string_create(pa::kBuiltInSpeakerUid);
  cf::DictionaryRef subdevice = one_entry_dictionary("uid", speaker);
  cf::release(speaker);

  cf::ArrayRef no_processes = cf::array_create({});
  pa::TapDescriptionRef tap_description = pa::tap_description_init_mono_global_excluding(no_processes);
  cf::release(no_processes);
  pa::AudioObjectID tap = pa::kUnknownObject;
  pa::OSStatus created = pa::create_process_tap(tap_description, &tap);
  cf::release(tap_description);
  if (created != pa::kNoError) {
    cf::release(subdevice);
    return platform_failure("Failed to create the process tap", created);
  }
  auto uid = read_tap_uid(tap);
  if (!uid) {
    cf::release(subdevice);
    pa::destroy_process_tap(tap);
    return uid.failure();
  }
  cf::DictionaryRef tap_entry = one_entry_dictionary("uid", *uid);
  cf::release(*uid);

  cf::UuidRef uuid = cf::uuid_create();
  cf::StringRef device_uid = cf::uuid_create_string(uuid);
  cf::ArrayRef subdevices = one_element_array(subdevice);
  cf::ArrayRef taps = one_element_array(tap_entry);
  cf::DictionaryRef description = device_description(tap_autostart, device_uid, subdevices, taps);
  cf::release(subdevices);
  cf::release(taps);
  cf::release(device_uid);
  cf::release(uuid);

  pa::AudioObjectID device = pa::kUnknownObject;
  pa::OSStatus made = pa::create_aggregate_device(description, &device);
  cf::release(description);
  cf::release(subdevice);
  cf::release(tap_entry);
  if (made != pa::kNoError) {
    pa::destroy_process_tap(tap);
    return platform_failure("Failed to create the aggregate device", made);
  }
  return DeviceSetup(device, tap);
}

common::Result<pa::StreamDescription> read_tap_stream_format(pa::AudioObjectID tap) {
  const pa::PropertyAddress address{pa::kTapFormatSelector, pa::kGlobalScope, pa::kMainElement};
  pa::StreamDescription format{};
  std::uint32_t size = sizeof format;  // 40
  if (pa::OSStatus status = pa::get_property_data(tap, address, 0, nullptr, &size, &format); status != pa::kNoError)
    return platform_failure("Failed to read the tap's stream format", status);
  return format;
}

common::Result<pa::AudioFormatRef> make_audio_format(const pa::StreamDescription& format) {
  pa::AudioFormatRef made = pa::audio_format_init_with_stream_description(&format);
  if (!made) return common::fail("Failed to make an audio format from the tap's stream format");
  return made;
}

}  // namespace orvale::audio_capture::macos
