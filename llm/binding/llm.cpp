/*
 * Wraps one engine handle behind the C interface. create resolves the configuration path and
 * refuses NUL bytes before any text crosses into C. The other methods forward to the matching llm_
 * function, and response_stream moves the generation onto a blocking thread that reports only
 * through the channel. The handle has a single owner, and a move leaves the source null, which
 * llm_destroy ignores.
 */
#include "llm/binding/llm.hpp"

#include "common/utf8.hpp"
#include "llm/binding/generation_worker.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

namespace llm::llm {
namespace {

std::filesystem::path choose_config_path(const std::filesystem::path& given) {
  std::error_code ec;
  // The error_code overloads never throw. A path that cannot be checked counts as not a folder,
  // and the given path is then used as is.
  if (std::filesystem::is_directory(given, ec) && std::filesystem::exists(given / "config.json", ec))
    return given / "config.json";
  return given;
}

}  // namespace

std::string nul_byte_error(const std::string& text) {
  const auto position = text.find('\0');
  if (position == std::string::npos) return {};
  return "nul byte found in provided data at position: " + std::to_string(position);
}

common::Result<Llm> Llm::create(const std::string& path) {
  std::error_code ignored;
  // Errors are ignored, so a folder that cannot be made does not stop creation.
  std::filesystem::create_directories("tmp", ignored);
  // A NUL byte would silently shorten the path at every system call below.
  if (auto nul = nul_byte_error(path); !nul.empty()) return common::fail("Invalid config path: " + nul);
  const auto config_path = choose_config_path(path);
  // The engine receives this repaired text, which also goes into the message below.
  const std::string config_text = common::utf8::to_valid_utf8(config_path.native());
  std::error_code ec;
  // The check runs on the chosen path, so a folder without config.json fails here.
  if (!std::filesystem::exists(config_path, ec))
    return common::fail("Config file not found: '" + config_text +
                        "'. If passing a folder, ensure it contains 'config.json'");
  LlmEngineInstance* handle = llm_create(config_text.c_str());
  if (handle == nullptr) return common::fail("Failed to create LLM");
  return Llm(handle);
}

Llm::Llm(Llm&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Llm& Llm::operator=(Llm&& other) noexcept {
  // The self check keeps an instance from destroying the handle it is about to keep.
  if (this != &other) {
    llm_destroy(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

Llm::~Llm() { llm_destroy(handle_); }

common::Status Llm::set_config(const std::string& config_text) {
  if (auto nul = nul_byte_error(config_text); !nul.empty()) return common::fail("Invalid config: " + nul);
  llm_set_config(handle_, config_text.c_str());
  return {};
}

bool Llm::load() { return llm_load(handle_); }

void Llm::tune() { llm_tune(handle_); }

common::Status Llm::generate_init(const std::optional<std::string>& end_marker) {
  if (!end_marker) {
    llm_generate_init(handle_, nullptr);
    return {};
  }
  if (auto nul = nul_byte_error(*end_marker); !nul.empty()) return common::fail("Invalid end marker: " + nul);
  llm_generate_init(handle_, end_marker->c_str());
  return {};
}

void Llm::reset() { llm_reset(handle_); }

bool Llm::stopped() { return llm_stopped(handle_); }

bool Llm::reuse_kv() { return llm_reuse_kv(handle_); }

std::int32_t Llm::get_current_history() { return llm_get_current_history(handle_); }

std::optional<ContextInfo> Llm::get_context_info() {
  ContextInfo info{};
  if (!llm_get_context_info(handle_, &info)) return std::nullopt;
  return info;
}

std::string Llm::get_generated_string() {
  char* text = llm_get_generated_string(handle_);
  if (text == nullptr) return {};
  // Copied and repaired before the C string is released.
  std::string repaired = common::utf8::to_valid_utf8(text);
  llm_free_string(text);
  return repaired;
}

StreamReceiver Llm::response_stream(common::TaskRuntime& runtime, std::string prompt, CancelFlag cancel) {
  auto [sender, receiver] = common::make_channel<StreamMessage>(kStreamCapacity);
  // The worker keeps the raw handle, so this Llm must outlive the stream. The prompt and the flag
  // move into the lambda.
  auto worker = [handle = handle_, prompt = std::move(prompt), sender = std::move(sender),
                 cancel = std::move(cancel)]() mutable {
    run_generation_worker(handle, prompt, std::move(sender), cancel);
  };
  // The completion is not awaited: the stream itself says when the work ends.
  (void)runtime.spawn_blocking(std::move(worker));
  return std::move(receiver);
}

}  // namespace llm::llm
