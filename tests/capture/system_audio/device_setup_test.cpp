/*
 * Exercises macos::setup_audio_device against the audio layer that the CaptureTest fixture sets up
 * with use_wav_source. It checks that the aggregate device description holds exactly eight
 * entries, that each setup gets a distinct uid, and that the tap's stream format follows the
 * source's rate. It also checks that each injected fault yields its own message and leaves no
 * audio or CF objects alive. A plain test checks that the hardware layer rejects a null
 * description, a description without taps, and an unknown object id.
 */
#include "capture/system_audio/tap_capture.hpp"
#include "tests/capture/system_audio/capture_fixture.hpp"

#include <set>

namespace pa = platform::audio;
namespace cf = platform::cf;
using namespace orvale::audio_capture;
using capture_test::CaptureTest;

namespace {

class DeviceSetupTest : public CaptureTest {};

std::string uid_in(cf::TypeRef array) {
  return cf::string_value(
             cf::dictionary_value(cf::as<cf::Dictionary>(cf::array_value_at(cf::as<cf::Array>(array), 0)), "uid"))
      .value_or("<none>");
}

TEST_F(DeviceSetupTest, AggregateDescriptionHasItsEightEntries) {
  use_wav_source(capture_test::test_signal(480));
  auto setup = macos::setup_audio_device(false);
  ASSERT_TRUE(setup) << setup.error();
  cf::DictionaryRef d = pa::copy_aggregate_device_description(setup->device());
  ASSERT_NE(d, nullptr);
  // The eight keys checked below (private, tapautostart, name, master, clock, subdevices, taps and
  // uid) make up the whole dictionary.
  EXPECT_EQ(cf::dictionary_count(d), 8u);
  EXPECT_EQ(cf::boolean_value(cf::dictionary_value(d, "private")), true);
  EXPECT_EQ(cf::boolean_value(cf::dictionary_value(d, "tapautostart")), false);
  EXPECT_EQ(cf::string_value(cf::dictionary_value(d, "name")), "System Capture");
  EXPECT_EQ(cf::string_value(cf::dictionary_value(d, "master")), "BuiltInSpeakerDevice");
  EXPECT_EQ(cf::string_value(cf::dictionary_value(d, "clock")), "BuiltInSpeakerDevice");
  EXPECT_EQ(uid_in(cf::dictionary_value(d, "subdevices")), "BuiltInSpeakerDevice");
  EXPECT_EQ(cf::array_count(cf::as<cf::Array>(cf::dictionary_value(d, "taps"))), 1u);

  // The taps entry names this tap by its UID.
  cf::StringRef tap_uid = nullptr;
  // In/out byte count for the property read, set to the size of one string reference.
  std::uint32_t size = sizeof tap_uid;
  ASSERT_EQ(pa::get_property_data(setup->tap(), {pa::kTapUidSelector, pa::kGlobalScope, pa::kMainElement}, 0, nullptr,
                                  &size, &tap_uid),
            pa::kNoError);
  EXPECT_EQ(uid_in(cf::dictionary_value(d, "taps")), tap_uid->text);
  // The property read handed over this reference, so the test releases it.
  cf::release(tap_uid);

  const auto uid = cf::string_value(cf::dictionary_value(d, "uid"));
  ASSERT_TRUE(uid);
  // 36 characters is the length of a UUID in its hyphenated text form.
  EXPECT_EQ(uid->size(), 36u);
  EXPECT_EQ((*uid)[14], '4');  // a version-4 UUID in its text form
  cf::release(d);
}

TEST_F(DeviceSetupTest, EveryDeviceGetsAFreshUid) {
  use_wav_source(capture_test::test_signal(480));
  std::set<std::string> uids;
  // Every setup is kept alive, so each uid is drawn while the earlier devices still exist.
  // Clearing them must then destroy every audio object.
  std::vector<macos::DeviceSetup> setups;
  for (int i = 0; i < 5; ++i) {
    auto setup = macos::setup_audio_device(false);
    ASSERT_TRUE(setup) << setup.error();
    cf::DictionaryRef d = pa::copy_aggregate_device_description(setup->device());
    uids.insert(cf::string_value(cf::dictionary_value(d, "uid")).value_or(""));
    cf::release(d);
    setups.push_back(std::move(setup).value());
  }
  EXPECT_EQ(uids.size(), 5u);
  setups.clear();
  EXPECT_EQ(pa::live_audio_objects(), 0u);
}

TEST_F(DeviceSetupTest, StreamFormatIsTheSourcesAndMakesAFormatObject) {
  // A 44100 Hz source shows that the tap format follows the source rather than a fixed rate.
  use_wav_source(capture_test::test_signal(480), {.rate = 44100});
  auto setup = macos::setup_audio_device(false);
  ASSERT_TRUE(setup);
  auto format = macos::read_tap_stream_format(setup->tap());
  ASSERT_TRUE(format) << format.error();
  EXPECT_EQ(format->sample_rate, 44100.0);
  EXPECT_EQ(format->channels_per_frame, 1u);
  EXPECT_EQ(format->bits_per_channel, 32u);
  // The format object is released by the test. A zeroed description must be refused.
  auto object = macos::make_audio_format(*format);
  ASSERT_TRUE(object);
  EXPECT_EQ((*object)->sample_rate(), 44100.0);
  cf::release(*object);
  pa::StreamDescription unusable{};
  EXPECT_FALSE(macos::make_audio_format(unusable));
}

// Each case turns on one fault. The first three fail inside setup_audio_device, while the
// stream-format fault shows only in read_tap_stream_format, so a successful setup falls through to
// that read. The counts checked after the loop prove that every failure path releases what the
// earlier steps created.
TEST_F(DeviceSetupTest, EachFailingStepIsAnErrorAndLeavesNothingBehind) {
  struct Case {
    const char* name;
    pa::FaultConfig faults;
    std::string message;
  };
  std::vector<Case> cases(4);
  cases[0] = {"tap", {}, "Failed to create the process tap: status 'flt!' (1718383649)"};
  cases[0].faults.create_tap = true;
  cases[1] = {"tap uid", {}, "Failed to read the tap's UID: status 'flt!' (1718383649)"};
  cases[1].faults.tap_uid = true;
  cases[2] = {"aggregate device", {}, "Failed to create the aggregate device: status 'flt!' (1718383649)"};
  cases[2].faults.aggregate_device = true;
  cases[3] = {"stream format", {}, "Failed to read the tap's stream format: status 'flt!' (1718383649)"};
  cases[3].faults.tap_format = true;
  // CF objects alive before the cases; the count must be the same once all four have failed.
  const long cf_before = cf::live_objects();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    use_wav_source(capture_test::test_signal(480), {.faults = c.faults});
    auto setup = macos::setup_audio_device(false);
    std::string message;
    if (!setup) {
      message = setup.error();
    } else {
      auto format = macos::read_tap_stream_format(setup->tap());
      message = format ? "" : format.error();
    }
    EXPECT_EQ(message, c.message);
  }
  EXPECT_EQ(pa::live_audio_objects(), 0u);
  EXPECT_EQ(cf::live_objects(), cf_before);
}

TEST(HardwareLayer, RefusesDescriptionsItCannotServe) {
  // This plain test does not use the fixture, so it resets the audio layer itself.
  platform::audio::reset_system_audio();
  pa::AudioObjectID device = 0;
  EXPECT_EQ(pa::create_aggregate_device(nullptr, &device), pa::kBadDescriptionError);
  cf::StringRef key = cf::string_create("uid");
  cf::StringRef value = cf::string_create("some-device");
  cf::TypeRef v = value;
  // A one-entry dictionary holding only "uid", so the missing "taps" entry alone makes it a bad
  // description.
  cf::DictionaryRef no_taps = cf::dictionary_create(std::span<const cf::StringRef>(&key, 1), std::span(&v, 1));
  EXPECT_EQ(pa::create_aggregate_device(no_taps, &device), pa::kBadDescriptionError);
  cf::release(no_taps);
  cf::release(key);
  cf::release(value);
  std::uint32_t size = 40;
  pa::StreamDescription format{};
  // 12345 is an id this test never created, so both the property read and device_start report a
  // bad object.
  EXPECT_EQ(pa::get_property_data(12345, {pa::kTapFormatSelector, pa::kGlobalScope, 0}, 0, nullptr, &size, &format),
            pa::kBadObjectError);
  EXPECT_EQ(pa::device_start(12345, 1), pa::kBadObjectError);
}

}  // namespace
