// The privacy framework for Linux, where desktop programs reach their audio
// devices without a privacy prompt: every service is "Authorized" unless the
// environment variable VELMORA_PRIVACY_SCRIPT scripts it, for tests:
//
//   <service>=<status>[,<outcome>|<outcome>...][;...]     service "*": any other
//   status:  authorized | denied | not_decided | <integer>
//   outcome: grant | deny | never, optionally "@<milliseconds>" (a delay)
//
// Requests take the outcomes in turn (the last one repeats); an answered
// request also becomes the service's decision. A changed script starts afresh.

#include "platform/privacy/privacy_framework.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Outcome {
  enum Kind { grant, deny, never } kind = grant;
  int delay_ms = 0;
};

struct ServiceScript {
  std::int32_t status = 0;
  std::vector<Outcome> outcomes;
  std::size_t next = 0;
};

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    auto end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

std::int32_t parse_status(const std::string& text) {
  if (text == "authorized") return 0;
  if (text == "denied") return 1;
  if (text == "not_decided") return 2;
  return static_cast<std::int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

Outcome parse_outcome(const std::string& text) {
  Outcome outcome;
  const auto at = text.find('@');
  const auto kind = text.substr(0, at);
  outcome.kind = kind == "deny" ? Outcome::deny : (kind == "never" ? Outcome::never : Outcome::grant);
  if (at != std::string::npos) outcome.delay_ms = std::atoi(text.c_str() + at + 1);
  return outcome;
}

class Framework {
 public:
  std::int32_t status(const std::string& service) {
    std::lock_guard lock(mutex_);
    return script_for(service).status;
  }

  Outcome next_outcome(const std::string& service) {
    std::lock_guard lock(mutex_);
    auto& script = script_for(service);
    if (script.outcomes.empty()) return Outcome{};
    const auto& outcome = script.outcomes[std::min(script.next, script.outcomes.size() - 1)];
    ++script.next;
    return outcome;
  }

  void decide(const std::string& service, bool granted, std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    if (generation == generation_) script_for(service).status = granted ? 0 : 1;
  }

  std::uint64_t generation() {
    std::lock_guard lock(mutex_);
    refresh();
    return generation_;
  }

 private:
  ServiceScript& script_for(const std::string& service) {
    refresh();
    auto it = services_.find(service);
    if (it != services_.end()) return it->second;
    auto fallback = services_.find("*");
    return services_.emplace(service, fallback != services_.end() ? fallback->second : ServiceScript{}).first->second;
  }

  void refresh() {
    const char* env = std::getenv("VELMORA_PRIVACY_SCRIPT");
    const std::string text = env != nullptr ? env : "";
    if (text == text_ && parsed_) return;
    text_ = text;
    parsed_ = true;
    ++generation_;
    services_.clear();
    for (const auto& entry : split(text, ';')) {
      const auto eq = entry.find('=');
      if (eq == std::string::npos) continue;
      const auto fields = split(entry.substr(eq + 1), ',');
      ServiceScript script;
      script.status = parse_status(fields[0]);
      if (fields.size() > 1)
        for (const auto& outcome : split(fields[1], '|')) script.outcomes.push_back(parse_outcome(outcome));
      services_[entry.substr(0, eq)] = script;
    }
  }

  std::mutex mutex_;
  std::string text_;
  bool parsed_ = false;
  std::uint64_t generation_ = 0;
  std::map<std::string, ServiceScript> services_;
};

Framework& framework() {
  static Framework* instance = new Framework();  // lives as long as answer threads may
  return *instance;
}

// The threads that answer requests, as the real framework's own. Going away
// (process exit, or the library unloaded) stops them, a pending answer is then
// never given, and joins them.
class AnswerThreads {
 public:
  void start(std::function<void(std::stop_token)> answer) {
    std::lock_guard lock(mutex_);
    std::erase_if(threads_, [](const Answer& a) { return a.done->load(); });
    // No shared_ptr (nor condition_variable_any, which holds one) here: its
    // unique symbol would keep the library from ever unloading.
    auto done = std::make_unique<std::atomic<bool>>(false);
    std::jthread thread([answer = std::move(answer), flag = done.get()](std::stop_token stop) {
      answer(stop);
      flag->store(true);
    });
    threads_.push_back({std::move(done), std::move(thread)});
  }
  ~AnswerThreads() {
    std::vector<Answer> running;
    {
      std::lock_guard lock(mutex_);
      running.swap(threads_);
    }
    // The jthreads are asked to stop and joined here.
  }

 private:
  // The flag first: the thread that sets it is joined before it goes.
  struct Answer {
    std::unique_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::mutex mutex_;
  std::vector<Answer> threads_;
};

AnswerThreads& answer_threads() {
  static AnswerThreads threads;
  return threads;
}

// Waits `delay`, or less when a stop is requested; true when the wait ran out.
bool wait_unless_stopped(std::stop_token stop, std::chrono::milliseconds delay) {
  std::mutex mutex;
  std::condition_variable wake;
  std::stop_callback on_stop(stop, [&] {
    std::lock_guard lock(mutex);
    wake.notify_all();
  });
  std::unique_lock lock(mutex);
  return !wake.wait_for(lock, delay, [&] { return stop.stop_requested(); });
}

std::string service_text(const velmora_privacy_string* service) {
  return service != nullptr && service->bytes != nullptr ? std::string(service->bytes, service->size) : std::string();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) std::int32_t TCCAccessPreflight(const velmora_privacy_string* service,
                                                                                  const void*) {
  return framework().status(service_text(service));
}

extern "C" __attribute__((visibility("default"))) void TCCAccessRequest(const velmora_privacy_string* service,
                                                                        const void*,
                                                                        velmora_privacy_block* completion) {
  if (completion == nullptr) return;
  const auto name = service_text(service);
  const auto generation = framework().generation();
  const Outcome outcome = framework().next_outcome(name);
  completion->retain(completion);
  // The user answers on a thread of the framework's own.
  answer_threads().start([completion, name, outcome, generation](std::stop_token stop) {
    if (outcome.kind != Outcome::never && wait_unless_stopped(stop, std::chrono::milliseconds(outcome.delay_ms))) {
      const bool granted = outcome.kind == Outcome::grant;
      framework().decide(name, granted, generation);
      completion->invoke(completion, granted);
    }
    completion->release(completion);
  });
}
