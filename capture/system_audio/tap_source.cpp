/*
 * Captures system audio from a tap device as a CaptureSource. The platform calls io_proc on its
 * own thread for each input cycle; io_proc copies the floats of the first buffer, with their time
 * stamp, into a TapInbox queue and wakes a reader. TapSource::read drains that queue into the
 * caller's span, one pending buffer at a time, and records the time of the first sample it hands
 * out. While nothing arrives, read asks the device for a failure text every 250 ms, and
 * interrupt() makes waiting reads return once the queue is empty. open_tap_source builds the
 * device setup and its format, and run_audio_loop gives run_capture_loop a factory that reopens
 * the source.
 */
#include "capture/system_audio/capture_loop.hpp"
#include "capture/system_audio/tap_capture.hpp"

#include "common/log.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>

namespace orvale::audio_capture::macos {
namespace pa = platform::audio;

namespace {

// How often a read that waits for a buffer asks whether the device died.
constexpr auto kAliveInterval = std::chrono::milliseconds(250);

// Nanoseconds since the steady clock's epoch; read turns these stamps back into a steady_clock
// time_point.
std::uint64_t steady_ns() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Reads a string property of the object in global scope and main element, or nullopt when the
// query fails; the reference the layer returns is released after string_value has turned it into
// the result.
std::optional<std::string> read_text_property(pa::AudioObjectID object, std::uint32_t selector) {
  const pa::PropertyAddress address{selector, pa::kGlobalScope, pa::kMainElement};
  platform::cf::StringRef text = nullptr;
  std::uint32_t size = sizeof text;
  if (pa::get_property_data(object, address, 0, nullptr, &size, &text) != pa::kNoError) return std::nullopt;
  auto value = platform::cf::string_value(text);
  platform::cf::release(text);
  return value;
}

// Why the device delivers nothing, as the layer tells it; empty while it delivers.
std::string device_failure(pa::AudioObjectID device) {
  return read_text_property(device, pa::kDeviceFailureSelector).value_or("");
}

class TapSource final : public pa::CaptureSource {
 public:
  // The delivering flag goes into the inbox, so io_proc can drop buffers while it is false.
  TapSource(DeviceSetup setup, pa::AudioFormatRef format, const std::atomic<bool>* delivering)
      : setup_(std::move(setup)), format_(format) {
    inbox_.delivering = delivering;
  }
  // close() runs first, so the callback is stopped before format_ is released.
  ~TapSource() override {
    close();
    platform::cf::release(format_);
  }

  pa::StreamDescription format() const override { return format_->description; }

  // Registers io_proc with inbox_ as its client data, then starts the device. started_ is set only
  // after both steps succeed, so close() stops only a device that was started. A failed start is
  // reported with the device's own failure text when it has one.
  common::Status open() override {
    pa::OSStatus status = pa::create_io_proc_id(setup_.device(), &io_proc, &inbox_, &proc_);
    if (status != pa::kNoError)
      return common::fail("Failed to register the audio device callback: status " + pa::status_text(status));
    if (status = pa::device_start(setup_.device(), proc_); status != pa::kNoError) {
      const std::string cause = device_failure(setup_.device());
      return common::fail("Failed to start the audio device: " +
                          (cause.empty() ? "status " + pa::status_text(status) : cause));
    }
    started_ = true;
    return {};
  }

  std::size_t read(std::span<float> out) override {
    std::unique_lock lock(inbox_.mutex);
    // After an interrupt the buffers already taken in still come, then the end.
    while (taken_ >= pending_.samples.size()) {
      if (!inbox_.buffers.empty()) {
        pending_ = std::move(inbox_.buffers.front());
        inbox_.buffers.pop_front();
        taken_ = 0;
        break;
      }
      if (interrupted_) return 0;
      // The wait ends early on an interrupt or a new buffer, and the loop goes round to take the
      // buffer or return 0; a timeout falls through to the device check.
      if (inbox_.arrived.wait_for(lock, kAliveInterval, [&] { return interrupted_ || !inbox_.buffers.empty(); }))
        continue;
      // The lock is dropped during the property query so io_proc is not held up pushing buffers. A
      // non-empty failure text ends the read with 0 and is kept for failure(); an empty one loops
      // back to wait again.
      lock.unlock();
      std::string cause = device_failure(setup_.device());
      lock.lock();
      if (!cause.empty()) {
        failure_ = std::move(cause);
        return 0;
      }
    }
    // Copies no more than what is left of the pending buffer, and the rest waits for later reads:
    // a 512-sample buffer read into a 200-float span gives 200, then 200, then 112.
    const std::size_t n = std::min(out.size(), pending_.samples.size() - taken_);
    std::copy_n(pending_.samples.begin() + static_cast<std::ptrdiff_t>(taken_), n, out.begin());
    // The buffer's stamp plus the samples already taken, converted at the format's rate: at 48000
    // Hz, taken_ of 480 adds 10,000,000 ns.
    first_sample_ = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(
        pending_.first_sample_ns +
        static_cast<std::uint64_t>(static_cast<double>(taken_) * 1e9 / format_->sample_rate())));
    taken_ += n;
    return n;
  }

  std::string failure() const override { return failure_; }

  // The flag is set under the inbox mutex, so a reader cannot miss it between its predicate check
  // and its wait.
  void interrupt() override {
    {
      std::lock_guard lock(inbox_.mutex);
      interrupted_ = true;
    }
    inbox_.arrived.notify_all();
  }

  std::chrono::steady_clock::time_point first_sample_time() const override { return first_sample_; }

  // Stops the callback for good before the device goes.
  void close() override {
    // The device is released even when it was never started.
    if (started_) pa::device_stop(setup_.device(), proc_);
    started_ = false;
    setup_.release_device();
  }

 private:
  DeviceSetup setup_;
  pa::AudioFormatRef format_;  // retained; released with the source
  TapInbox inbox_;
  pa::IoProcId proc_ = 0;
  bool started_ = false;
  bool interrupted_ = false;  // guarded by inbox_.mutex
  TapInbox::Buffer pending_;  // the buffer reads take from, and how much of it they took
  std::size_t taken_ = 0;
  std::string failure_;
  std::chrono::steady_clock::time_point first_sample_;
};

}  // namespace

// Returns 0 in every case. It drops the buffer when delivery is off, or when the data is missing,
// empty, or not a whole number of floats. Otherwise it stamps the buffer with the input time, or
// steady_ns() when there is none.
pa::OSStatus io_proc(pa::AudioObjectID, const pa::AudioTimeStamp*, const pa::AudioBufferList* input,
                     const pa::AudioTimeStamp* input_time, pa::AudioBufferList*, const pa::AudioTimeStamp*,
                     void* client_data) {
  auto* inbox = static_cast<TapInbox*>(client_data);
  // A null flag means buffers are always delivered.
  if (inbox->delivering && !inbox->delivering->load(std::memory_order_relaxed)) return 0;
  // Only the first buffer is taken: the tap is mono.
  const pa::AudioBuffer* buffer = input && input->buffer_count > 0 ? &input->buffers[0] : nullptr;
  if (!buffer || !buffer->data || buffer->byte_size == 0) {
    common::log::warning("Error processing buffer: Invalid buffer data");
    return 0;
  }
  // With 4-byte floats, a 10-byte buffer is rejected here.
  if (buffer->byte_size % sizeof(float) != 0) {
    common::log::warning("Error processing buffer: Buffer size is not aligned with f32");
    return 0;
  }
  TapInbox::Buffer copy{SampleBuffer(buffer->byte_size / sizeof(float)),
                        input_time ? input_time->host_time : steady_ns()};
  std::memcpy(copy.samples.data(), buffer->data, buffer->byte_size);
  {
    std::lock_guard lock(inbox->mutex);
    inbox->buffers.push_back(std::move(copy));
  }
  inbox->arrived.notify_one();
  return 0;
}

// Each step's failure is returned unchanged; the format goes to TapSource, which releases it when
// it is destroyed.
common::Result<std::unique_ptr<pa::CaptureSource>> open_tap_source(const std::atomic<bool>* delivering) {
  auto setup = setup_audio_device(false);
  if (!setup) return setup.failure();
  auto stream_format = read_tap_stream_format(setup->tap());
  if (!stream_format) return stream_format.failure();
  auto format = make_audio_format(*stream_format);
  if (!format) return format.failure();
  return std::unique_ptr<pa::CaptureSource>(std::make_unique<TapSource>(std::move(setup).value(), *format, delivering));
}

// The factory keeps only a pointer to state->recording. Moving the unique_ptr into
// run_capture_loop does not move the AudioState itself.
void run_audio_loop(std::unique_ptr<pa::CaptureSource> source, std::unique_ptr<AudioState> state) {
  const std::atomic<bool>* delivering = &state->recording;
  run_capture_loop(
      std::move(source), [delivering] { return open_tap_source(delivering); }, std::move(state));
}

}  // namespace orvale::audio_capture::macos
