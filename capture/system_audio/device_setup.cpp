/*
 * Builds and tears down the hardware objects the tap source stands on. setup_audio_device creates
 * a mono global tap that excludes an empty process list, reads the tap's UID, and describes a
 * private aggregate device whose main device and clock are the built-in speaker and which carries
 * that tap. Every Core Foundation value built here is held by Owned and released when its function
 * returns. A failure after the tap exists destroys the tap before returning, and on success
 * DeviceSetup owns both object IDs.
 */
#include "capture/system_audio/tap_capture.hpp"

#include "common/owned_ref.hpp"

#include <cstring>
#include <iostream>
#include <span>
#include <utility>

namespace orvale::audio_capture::macos {
namespace pa = platform::audio;
namespace cf = platform::cf;
namespace {

common::Failure platform_failure(const char* step, pa::OSStatus status) {
  return common::fail(std::string(step) + ": status " + pa::status_text(status));
}

// Each value made here is given back when its holder goes; containers keep
// their own references to what they hold.
template <class T>
using Owned = common::OwnedRef<T, &cf::release>;

// The key string is held only until this function returns; the dictionary keeps its own reference
// to it.
Owned<cf::Dictionary> one_entry_dictionary(const char* key, cf::TypeRef value) {
  const Owned<cf::String> k(cf::string_create(key));
  const cf::StringRef keys[] = {k.get()};
  return Owned<cf::Dictionary>(cf::dictionary_create(keys, std::span<const cf::TypeRef>(&value, 1)));
}

Owned<cf::Array> one_element_array(cf::TypeRef value) {
  return Owned<cf::Array>(cf::array_create(std::span<const cf::TypeRef>(&value, 1)));
}

// The aggregate device's eight entries.
Owned<cf::Dictionary> device_description(bool tap_autostart, cf::StringRef uid, cf::ArrayRef subdevices,
                                         cf::ArrayRef taps) {
  // Names pair with values by index: private is true, tapautostart follows the flag, master and
  // clock both name the built-in speaker, and uid is the new device's UID.
  const char* names[] = {"private", "tapautostart", "name", "master", "clock", "uid", "subdevices", "taps"};
  const Owned<cf::String> name(cf::string_create("System Capture"));
  const Owned<cf::String> speaker(cf::string_create(pa::kBuiltInSpeakerUid));
  const cf::TypeRef values[] = {cf::boolean_true(), tap_autostart ? cf::boolean_true() : cf::boolean_false(),
                                name.get(),         speaker.get(),
                                speaker.get(),      uid,
                                subdevices,         taps};
  // The key strings stay held until dictionary_create has taken its own references, and are
  // released when the function returns.
  Owned<cf::String> held_keys[8];
  cf::StringRef keys[8];
  for (int i = 0; i < 8; ++i) {
    held_keys[i] = Owned<cf::String>(cf::string_create(names[i]));
    keys[i] = held_keys[i].get();
  }
  return Owned<cf::Dictionary>(cf::dictionary_create(keys, values));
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

// A moved-from setup holds kUnknownObject for both IDs, so its destructor destroys nothing.
DeviceSetup::DeviceSetup(DeviceSetup&& other) noexcept
    : device_(std::exchange(other.device_, pa::kUnknownObject)), tap_(std::exchange(other.tap_, pa::kUnknownObject)) {}

// The device is destroyed first and the tap second; each release resets its ID, so releasing twice
// destroys nothing more.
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
  const Owned<cf::String> speaker(cf::string_create(pa::kBuiltInSpeakerUid));
  const Owned<cf::Dictionary> subdevice = one_entry_dictionary("uid", speaker.get());

  pa::AudioObjectID tap = pa::kUnknownObject;
  {
    // The description and its empty list live only for this block, while the tap ID outlives them.
    const Owned<cf::Array> no_processes(cf::array_create({}));
    const Owned<pa::TapDescription> tap_description(pa::tap_description_init_mono_global_excluding(no_processes.get()));
    if (pa::OSStatus created = pa::create_process_tap(tap_description.get(), &tap); created != pa::kNoError)
      return platform_failure("Failed to create the process tap", created);
  }
  auto read_uid = read_tap_uid(tap);
  if (!read_uid) {
    // No DeviceSetup owns the tap yet, so it is destroyed by hand here.
    pa::destroy_process_tap(tap);
    return read_uid.failure();
  }
  // The UID read from the property is taken into ownership and released on return; the tap entry
  // keeps its own reference.
  const Owned<cf::String> uid(*read_uid);
  const Owned<cf::Dictionary> tap_entry = one_entry_dictionary("uid", uid.get());

  // A fresh UUID string serves as the device's UID, so each setup describes a device of its own.
  const Owned<cf::Uuid> uuid(cf::uuid_create());
  const Owned<cf::String> device_uid(cf::uuid_create_string(uuid.get()));
  const Owned<cf::Array> subdevices = one_element_array(subdevice.get());
  const Owned<cf::Array> taps = one_element_array(tap_entry.get());
  const Owned<cf::Dictionary> description =
      device_description(tap_autostart, device_uid.get(), subdevices.get(), taps.get());

  pa::AudioObjectID device = pa::kUnknownObject;
  if (pa::OSStatus made = pa::create_aggregate_device(description.get(), &device); made != pa::kNoError) {
    pa::destroy_process_tap(tap);
    return platform_failure("Failed to create the aggregate device", made);
  }
  // Only from here do DeviceSetup's releases destroy the device and the tap.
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
  // A null format object is the only sign of failure here; no status comes back.
  if (!made) return common::fail("Failed to make an audio format from the tap's stream format");
  return made;
}

}  // namespace orvale::audio_capture::macos
