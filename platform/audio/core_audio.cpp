// The registry of taps and aggregate devices, and the thread of each started
// device that calls its I/O procedure.

#include "platform/audio/core_audio.hpp"

#include "common/log.hpp"
#include "platform/audio/system_audio_source.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::audio {
namespace {

// The callback registered by create_io_proc_id and the pointer handed back to it unchanged on
// every call; each DeviceRunner holds its own copy.
struct ProcEntry {
  IoProc proc = nullptr;
  void* client_data = nullptr;
};

// Delivers a source's buffers to one I/O procedure on its own thread.
class DeviceRunner {
 public:
  // Copies the buffer size, end callback and hooks out of the device's config, so a later
  // set_system_audio_source or set_layer_hooks does not reach a runner already built.
  DeviceRunner(AudioObjectID device, ProcEntry proc, std::shared_ptr<CaptureSource> source, const SourceConfig& config,
               const LayerHooks& hooks)
      : device_(device),
        proc_(proc),
        source_(std::move(source)),
        frames_(config.frames_per_buffer),
        on_end_(config.on_end),
        buffer_hook_(hooks.buffer),
        lose_hook_(hooks.lose) {
    // Started in the body, after every member (thread_ is declared last) has been initialised, so
    // run() never sees a half-built runner.
    thread_ = std::thread([this] { run(); });
  }
  ~DeviceRunner() { stop(); }

  // The order matters: stopping_ is set under the lock and wake_ is notified so a run() parked
  // after its source ended returns; interrupt() unblocks a read in progress; the join waits for
  // the running I/O call; the source is closed only once its reader thread is gone.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    source_->interrupt();
    if (thread_.joinable()) thread_.join();
    source_->close();
  }
  // Lets device_stop and destroy_aggregate_device refuse a call made from inside the I/O
  // procedure, where the join in stop() would wait on the calling thread itself.
  bool is_own_thread() const { return std::this_thread::get_id() == thread_.get_id(); }
  // Why the source stopped delivering; empty while it delivers, or when it simply ended.
  std::string failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
  }

 private:
  // Each pass first asks the lose hook; a non-empty answer stands for a lost source and skips the
  // read. When nothing is read, the cause is stored in failure_ and the thread parks until stop(),
  // so the failure stays readable through device_failure and the thread stays joinable.
  void run() {
    std::vector<float> samples(frames_ + 1);
    double sample_time = 0.0;
    while (!is_stopping()) {
      std::string lost = lose_hook_ ? lose_hook_() : std::string();
      const std::size_t n = lost.empty() ? source_->read(std::span<float>(samples.data(), frames_)) : 0;
      if (n == 0) {
        std::string failure = lost.empty() ? source_->failure() : std::move(lost);
        // on_end_ fires only for a plain end, not for a failure or a stop, and it runs outside the
        // runner's lock.
        if (failure.empty() && on_end_ && !is_stopping()) on_end_();
        std::unique_lock lock(mutex_);
        failure_ = std::move(failure);
        wake_.wait(lock, [&] { return stopping_; });
        return;
      }
      // One mono buffer of the n floats read; for n = 512 its byte size is 2048.
      AudioBufferList input{1, {{1, static_cast<std::uint32_t>(n * sizeof(float)), samples.data()}}};
      if (buffer_hook_) buffer_hook_(input);
      // The capture time of the buffer's first sample, as nanoseconds since the epoch of the
      // source's clock.
      const auto host = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(source_->first_sample_time().time_since_epoch())
              .count());
      const AudioTimeStamp now{sample_time, host};
      // The same stamp serves as the current, input and output time; there is no output buffer,
      // and the returned status is ignored.
      proc_.proc(device_, &now, &input, &now, nullptr, &now, proc_.client_data);
      // Counts the frames delivered so far: after buffers of 512 and 480 frames, the next call
      // gets 992.
      sample_time += static_cast<double>(n);
    }
  }

  // Read under the lock because stop() writes stopping_ from another thread.
  bool is_stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

  AudioObjectID device_;
  ProcEntry proc_;
  std::shared_ptr<CaptureSource> source_;
  std::size_t frames_;
  std::function<void()> on_end_;
  std::function<void(AudioBufferList&)> buffer_hook_;
  std::function<std::string()> lose_hook_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::string failure_;
  std::thread thread_;
};

// A registered tap; the entry owns uid, which destroy_process_tap releases. The source, config and
// hooks are copied into each device built from the tap.
struct Tap {
  cf::StringRef uid = nullptr;
  std::shared_ptr<CaptureSource> source;
  SourceConfig config;
  LayerHooks hooks;
};

// An aggregate device. procs holds every registered procedure; running holds at most one started
// runner, since device_start refuses a second. start_failure holds the reason the last open
// failed, and the next start clears it.
struct Device {
  cf::DictionaryRef description = nullptr;
  std::string uid;
  std::shared_ptr<CaptureSource> source;
  SourceConfig config;
  LayerHooks hooks;
  std::map<IoProcId, ProcEntry> procs;
  std::map<IoProcId, std::unique_ptr<DeviceRunner>> running;
  bool starting = false;  // a device_start is connecting its source, outside the lock
  std::string start_failure;
};

// Why the device delivers nothing, or empty while it is alive.
std::string device_failure(const Device& device) {
  if (!device.start_failure.empty()) return device.start_failure;
  for (const auto& [id, runner] : device.running)
    if (auto failure = runner->failure(); !failure.empty()) return failure;
  return {};
}

// A non-empty VELMORA_SYSTEM_AUDIO_WAV selects a WAV file source; otherwise the
// default-constructed config stands. The variable is read again at each reset_system_audio.
SourceConfig default_source() {
  SourceConfig config;
  if (const char* wav = std::getenv("VELMORA_SYSTEM_AUDIO_WAV"); wav && *wav) {
    config.kind = SourceConfig::Kind::wav_file;
    config.wav_path = wav;
  }
  return config;
}

// All of this state sits behind one mutex. Taps and devices draw their IDs from one counter
// starting at 100, so no ID given out equals kUnknownObject (0); procedure IDs start at 1.
struct Registry {
  std::mutex mutex;
  SourceConfig source = default_source();
  LayerHooks hooks;
  std::map<AudioObjectID, Tap> taps;
  std::map<AudioObjectID, Device> devices;
  AudioObjectID next_object = 100;
  IoProcId next_proc = 1;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

// A test hook may answer a named call with a failure status; without a hook, every call proceeds.
OSStatus hooked(const LayerHooks& hooks, HookedCall call) { return hooks.fail ? hooks.fail(call) : kNoError; }

bool is_string(cf::TypeRef value) { return cf::as<cf::String>(value) != nullptr; }

// The tap the description names, or kUnknownObject; checks every entry's type.
OSStatus check_description(Registry& r, cf::DictionaryRef description, AudioObjectID& tap, std::string& uid) {
  if (!description) return kBadDescriptionError;
  for (const char* key : {"private", "tapautostart"})
    if (auto value = cf::dictionary_value(description, key); value && !cf::boolean_value(value))
      return kBadDescriptionError;
  for (const char* key : {"name", "master", "clock"})
    if (auto value = cf::dictionary_value(description, key); value && !is_string(value)) return kBadDescriptionError;
  auto text = cf::string_value(cf::dictionary_value(description, "uid"));
  if (!text || text->empty()) return kBadDescriptionError;
  for (const auto& [id, device] : r.devices)
    if (device.uid == *text) return kBadDescriptionError;
  uid = *text;
  auto subdevices = cf::as<cf::Array>(cf::dictionary_value(description, "subdevices"));
  if (!subdevices || cf::array_count(subdevices) == 0) return kBadDescriptionError;
  for (cf::TypeRef sub : subdevices->values)
    if (cf::string_value(cf::dictionary_value(cf::as<cf::Dictionary>(sub), "uid")) != kBuiltInSpeakerUid)
      return kDeviceUnavailableError;
  auto taps = cf::as<cf::Array>(cf::dictionary_value(description, "taps"));
  if (!taps || cf::array_count(taps) != 1) return kBadDescriptionError;
  auto tap_uid = cf::string_value(cf::dictionary_value(cf::as<cf::Dictionary>(cf::array_value_at(taps, 0)), "uid"));
  for (const auto& [id, candidate] : r.taps)
    if (tap_uid && candidate.uid->text == *tap_uid) tap = id;
  return tap == kUnknownObject ? kBadObjectError : kNoError;
}

OSStatus device_property(const Device& device, const PropertyAddress& address, std::uint32_t* data_size, void* data) {
  // A null size or buffer gives kBadPropertySizeError; anything outside global scope and main
  // element gives kUnknownPropertyError. data_size must equal the value's size exactly and is
  // never written back.
  if (!data_size || !data) return kBadPropertySizeError;
  if (address.scope != kGlobalScope || address.element != kMainElement) return kUnknownPropertyError;
  const std::string failure = device_failure(device);
  if (address.selector == kDeviceIsAliveSelector) {
    if (*data_size != sizeof(std::uint32_t)) return kBadPropertySizeError;
    const std::uint32_t alive = failure.empty() ? 1 : 0;
    std::memcpy(data, &alive, sizeof alive);
    return kNoError;
  }
  if (address.selector == kDeviceFailureSelector) {
    if (*data_size != sizeof(cf::StringRef)) return kBadPropertySizeError;
    // A new string that the caller owns and must release; it is empty while the device is alive.
    cf::StringRef text = cf::string_create(failure);
    std::memcpy(data, &text, sizeof text);
    return kNoError;
  }
  return kUnknownPropertyError;
}

}  // namespace

std::string status_text(OSStatus status) {
  // Takes the four bytes from most to least significant. If any byte falls outside printable
  // ASCII, only the number is shown, so kNoError gives "(0)" and -50 gives "(-50)".
  const auto code = static_cast<std::uint32_t>(status);
  std::string chars;
  for (int shift = 24; shift >= 0; shift -= 8) chars += static_cast<char>((code >> shift) & 0xFF);
  bool printable = true;
  for (char c : chars) printable = printable && c >= 0x20 && c < 0x7F;
  return (printable ? "'" + chars + "' (" : "(") + std::to_string(status) + ")";
}

// Retains the excluded-process array, which the destructor releases.
TapDescription::TapDescription(bool is_mono, bool is_global, cf::ArrayRef excluded)
    : cf::Object(cf::Kind::tap_description),
      mono(is_mono),
      global(is_global),
      excluded_processes(static_cast<cf::ArrayRef>(cf::retain(excluded))) {}

TapDescription::~TapDescription() { cf::release(excluded_processes); }

// The caller owns the returned description and gives it back with cf::release.
TapDescriptionRef tap_description_init_mono_global_excluding(cf::ArrayRef processes) {
  if (!processes) return nullptr;
  return new TapDescription(true, true, processes);
}

AudioFormat::AudioFormat(const StreamDescription& d) : cf::Object(cf::Kind::audio_format), description(d) {}

AudioFormatRef audio_format_init_with_stream_description(const StreamDescription* d) {
  // The !(x > 0.0) form also rejects a NaN rate; flags, byte counts and frames per packet are not
  // checked.
  if (!d || d->format_id != kLinearPcmFormat || !(d->sample_rate > 0.0) || d->channels_per_frame == 0 ||
      d->bits_per_channel == 0)
    return nullptr;
  return new AudioFormat(*d);
}

// Only taps created afterwards see the change, because each tap copies the source config and hooks
// when it is created.
void set_system_audio_source(SourceConfig config) {
  std::lock_guard lock(registry().mutex);
  registry().source = std::move(config);
}

void set_layer_hooks(LayerHooks hooks) {
  std::lock_guard lock(registry().mutex);
  registry().hooks = std::move(hooks);
}

void reset_system_audio() {
  std::lock_guard lock(registry().mutex);
  registry().source = default_source();
  registry().hooks = {};
}

// The description is checked only for null. The source is made here but opened only by
// device_start. The ID counter advances only after the source has been made, so a failed call
// consumes no ID.
OSStatus create_process_tap(TapDescriptionRef description, AudioObjectID* tap) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (!description || !tap) return kBadDescriptionError;
  if (OSStatus failed = hooked(r.hooks, HookedCall::create_tap); failed != kNoError) return failed;
  auto source = r.source.kind == SourceConfig::Kind::wav_file
                    ? make_wav_file_source(r.source.wav_path, r.source.paced, r.source.lead_in, r.source.hold)
                    : make_pulse_monitor_source(r.source.frames_per_buffer);
  if (!source) {
    common::log::warning("⚠️  " + source.error());
    return kDeviceUnavailableError;
  }
  cf::UuidRef uuid = cf::uuid_create();
  // The UID is a fresh random UUID string; the UUID object itself is released at once.
  Tap entry{cf::uuid_create_string(uuid), std::move(source).value(), r.source, r.hooks};
  cf::release(uuid);
  *tap = r.next_object++;
  r.taps.emplace(*tap, std::move(entry));
  return kNoError;
}

// Only the tap's entry goes; a device built from it keeps its own reference to the source and goes
// on working.
OSStatus destroy_process_tap(AudioObjectID tap) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto node = r.taps.extract(tap);
  if (node.empty()) return kBadObjectError;
  cf::release(node.mapped().uid);
  return kNoError;
}

OSStatus get_property_data(AudioObjectID object, const PropertyAddress& address, std::uint32_t /*qualifier_size*/,
                           const void* /*qualifier*/, std::uint32_t* data_size, void* data) {
  // Devices are looked up before taps; the qualifier is ignored.
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (auto device = r.devices.find(object); device != r.devices.end())
    return device_property(device->second, address, data_size, data);
  auto it = r.taps.find(object);
  if (it == r.taps.end()) return kBadObjectError;
  if (!data_size || !data) return kBadPropertySizeError;
  const Tap& tap = it->second;
  if (address.scope != kGlobalScope || address.element != kMainElement) return kUnknownPropertyError;
  if (address.selector == kTapUidSelector) {
    if (*data_size != sizeof(cf::StringRef)) return kBadPropertySizeError;
    if (OSStatus failed = hooked(tap.hooks, HookedCall::tap_uid); failed != kNoError) return failed;
    // Retained for the caller, who must release it.
    auto uid = static_cast<cf::StringRef>(cf::retain(tap.uid));
    std::memcpy(data, &uid, sizeof uid);
    return kNoError;
  }
  if (address.selector == kTapFormatSelector) {
    if (*data_size != sizeof(StreamDescription)) return kBadPropertySizeError;
    if (OSStatus failed = hooked(tap.hooks, HookedCall::tap_format); failed != kNoError) return failed;
    const StreamDescription format = tap.source->format();
    std::memcpy(data, &format, sizeof format);
    return kNoError;
  }
  return kUnknownPropertyError;
}

// A null description fails inside check_description. The device shares its tap's source and copies
// its config and hooks; the description is retained for copy_aggregate_device_description.
OSStatus create_aggregate_device(cf::DictionaryRef description, AudioObjectID* device) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (!device) return kBadDescriptionError;
  if (OSStatus failed = hooked(r.hooks, HookedCall::aggregate_device); failed != kNoError) return failed;
  AudioObjectID tap = kUnknownObject;
  std::string uid;
  if (OSStatus checked = check_description(r, description, tap, uid); checked != kNoError) return checked;
  const Tap& source = r.taps.at(tap);
  Device entry;
  entry.description = static_cast<cf::DictionaryRef>(cf::retain(description));
  entry.uid = uid;
  entry.source = source.source;
  entry.config = source.config;
  entry.hooks = source.hooks;
  *device = r.next_object++;
  r.devices.emplace(*device, std::move(entry));
  return kNoError;
}

OSStatus destroy_aggregate_device(AudioObjectID device) {
  auto& r = registry();
  // The runners are moved out so their destructors, which join their threads, run after the
  // registry lock is released; otherwise an I/O procedure calling into the registry meanwhile
  // would block on that lock forever.
  std::map<IoProcId, std::unique_ptr<DeviceRunner>> running;
  {
    std::lock_guard lock(r.mutex);
    auto node = r.devices.extract(device);
    if (node.empty()) return kBadObjectError;
    // A call made from any running I/O procedure of this device is answered with
    // kIllegalOperationError.
    for (const auto& [id, runner] : node.mapped().running)
      if (runner->is_own_thread()) return kIllegalOperationError;
    running = std::move(node.mapped().running);
    cf::release(node.mapped().description);
  }
  running.clear();  // stops and joins outside the lock
  return kNoError;
}

// The device is looked up before the arguments are checked, so an unknown device with a null proc
// gives kBadObjectError. Procedure IDs come from one counter shared by all devices.
OSStatus create_io_proc_id(AudioObjectID device, IoProc proc, void* client_data, IoProcId* proc_id) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.devices.find(device);
  if (it == r.devices.end()) return kBadObjectError;
  if (!proc || !proc_id) return kIllegalOperationError;
  if (OSStatus failed = hooked(it->second.hooks, HookedCall::io_proc); failed != kNoError) return failed;
  *proc_id = r.next_proc++;
  it->second.procs[*proc_id] = ProcEntry{proc, client_data};
  return kNoError;
}

// Works in three steps so the registry lock is not held while the source connects. Under the lock
// it checks, marks the device starting and takes a reference to the source; it opens the source
// unlocked; then it relocks and finds the device again.
OSStatus device_start(AudioObjectID device, IoProcId proc_id) {
  auto& r = registry();
  std::shared_ptr<CaptureSource> source;
  {
    std::lock_guard lock(r.mutex);
    auto it = r.devices.find(device);
    if (it == r.devices.end()) return kBadObjectError;
    Device& d = it->second;
    if (!d.procs.count(proc_id)) return kBadObjectError;
    // Starting a procedure that is already running is a no-op success.
    if (d.running.count(proc_id)) return kNoError;
    if (!d.running.empty() || d.starting) return kIllegalOperationError;  // one stream per source
    if (OSStatus failed = hooked(d.hooks, HookedCall::device_start); failed != kNoError) return failed;
    // starting makes a concurrent device_start answer kIllegalOperationError until this one
    // finishes; start_failure is cleared so the device reads as alive meanwhile.
    d.starting = true;
    d.start_failure.clear();
    source = d.source;
  }
  // The source may wait on a server: the registry is not held meanwhile.
  const common::Status opened = source->open();
  std::lock_guard lock(r.mutex);
  auto it = r.devices.find(device);
  if (it == r.devices.end()) {  // destroyed while it connected
    // The reference taken above kept the source alive; it is closed here because no runner will
    // own it.
    source->close();
    return kBadObjectError;
  }
  Device& d = it->second;
  d.starting = false;
  if (!opened) {
    // Kept so that kDeviceIsAliveSelector answers 0 and kDeviceFailureSelector gives the reason.
    d.start_failure = opened.error();
    return kDeviceUnavailableError;
  }
  // The runner's thread starts at once and calls the procedure from there.
  d.running[proc_id] = std::make_unique<DeviceRunner>(device, d.procs.at(proc_id), d.source, d.config, d.hooks);
  return kNoError;
}

// A procedure that is not running gives kNoError. The runner is taken out under the lock and
// destroyed outside it, after the stopping hook has run, so the hook runs while the thread may
// still be delivering.
OSStatus device_stop(AudioObjectID device, IoProcId proc_id) {
  auto& r = registry();
  std::unique_ptr<DeviceRunner> runner;
  std::function<void()> stopping;
  {
    std::lock_guard lock(r.mutex);
    auto it = r.devices.find(device);
    if (it == r.devices.end()) return kBadObjectError;
    auto found = it->second.running.find(proc_id);
    if (found == it->second.running.end()) return kNoError;
    if (found->second->is_own_thread()) return kIllegalOperationError;
    runner = std::move(found->second);
    it->second.running.erase(found);
    stopping = it->second.hooks.stopping;
  }
  if (stopping) stopping();
  runner.reset();
  return kNoError;
}

cf::DictionaryRef copy_aggregate_device_description(AudioObjectID device) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.devices.find(device);
  // Retained; the caller must release it.
  return it == r.devices.end() ? nullptr : static_cast<cf::DictionaryRef>(cf::retain(it->second.description));
}

std::size_t live_audio_objects() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.taps.size() + r.devices.size();
}

}  // namespace platform::audio
