/*
 * Implements the check_perm and request_perm commands on top of the permission layer. request_perm
 * installs a callback that feeds a GrantedChannel, then checks the status. Only for an undecided
 * status does it ask the user, then block until the channel delivers an answer or the timeout
 * passes. ReceiverGuard closes the channel on every return, so a later answer is dropped. Statuses
 * 0, 1 and 2 map to authorized, denied and not decided, and any other status fails.
 */
#include "src/permission/permission_commands.hpp"

#include "common/log.hpp"
#include "src/permission/permission.hpp"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace velmora_lib {
namespace {

// The granted flags of one request; sends after the receiver is gone are dropped.
class GrantedChannel {
 public:
  // Only the first value counts: once a value is set or the channel is closed, sends are ignored.
  void send(bool granted) {
    std::lock_guard lock(mutex_);
    if (closed_ || value_) return;
    value_ = granted;
    arrived_.notify_all();
  }
  std::optional<bool> receive(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The predicate covers spurious wakeups and a value sent before the wait began; after the
    // timeout, an empty optional is returned.
    arrived_.wait_for(lock, timeout, [this] { return value_.has_value(); });
    return value_;
  }
  void close() {
    std::lock_guard lock(mutex_);
    // Closing keeps any value already received.
    closed_ = true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::optional<bool> value_;
  bool closed_ = false;
};

// Closes the channel's receiving end when the command ends, whichever way.
struct ReceiverGuard {
  std::shared_ptr<GrantedChannel> channel;
  // Runs on every exit path of request_perm, including the early returns.
  ~ReceiverGuard() { channel->close(); }
};

std::string unknown_status(std::int32_t status) { return "Unknown status: " + std::to_string(status); }

// Both a missing answer within the timeout and an explicit denial fail, each with its own message.
common::Status await_answer(GrantedChannel& channel, std::chrono::milliseconds timeout) {
  const auto granted = channel.receive(timeout);
  if (!granted) {
    common::log::progress("NOTICE: Permission request timed out");
    return common::fail("Permission request timed out");
  }
  if (*granted) {
    common::log::progress("SUCCESS: Permission was granted by the user!");
    return {};
  }
  common::log::progress("NOTICE: Permission was explicitly denied by the user");
  return common::fail("Permission denied by user");
}

}  // namespace

common::Result<std::string> check_perm(const std::string& service) {
  auto status = permission::check_permission(service);
  if (!status) return status.failure();
  switch (*status) {
    case 0:
      common::log::progress("Authorized");
      return std::string("Authorized");
    case 1:
      common::log::progress("Denied");
      return std::string("Denied");
    case 2:
      common::log::progress("Not decided");
      return std::string("Not decided");
    default:
      // For example, status 3 fails with "Unknown status: 3".
      common::log::progress(unknown_status(*status));
      return common::fail(unknown_status(*status));
  }
}

common::Status request_perm(const std::string& service, std::chrono::milliseconds timeout) {
  // Shared with the callback, which can outlive this call inside the framework's block.
  auto channel = std::make_shared<GrantedChannel>();
  ReceiverGuard guard{channel};
  // Installed before the check so that request_permission copies this callback into its block.
  permission::set_permission_callback([channel](bool granted) { channel->send(granted); });
  auto status = permission::check_permission(service);
  if (!status) return status.failure();
  switch (*status) {
    case 0:
      common::log::progress("Authorized - Permission already granted");
      return {};
    case 1:
      common::log::progress("Denied - User has previously denied permission");
      // A previous denial fails without asking the user again.
      return common::fail("Permission denied by user");
    case 2: {
      common::log::progress("Not decided - Requesting permission from user");
      if (auto requested = permission::request_permission(service); !requested) return requested;
      // Blocks this thread for up to the timeout, 30 s by default.
      return await_answer(*channel, timeout);
    }
    default:
      common::log::progress(unknown_status(*status));
      return common::fail(unknown_status(*status));
  }
}

std::vector<commands::CommandSpec> permission_commands() {
  // Shared by both commands to read the service argument.
  auto service = [](const nlohmann::json& args) { return args["service"].get<std::string>(); };
  return {
      {"check_perm",
       commands::CommandKind::at_once,
       {{"service", commands::ArgType::string}},
       [service](const commands::CommandCall& call) -> commands::CommandResult {
         auto answer = check_perm(service(call.args));
         if (!answer) return answer.failure();
         // Success answers the status text as a JSON string.
         return common::json_string(*answer);
       },
       nullptr},
      {"request_perm",
       commands::CommandKind::at_once,
       {{"service", commands::ArgType::string}},
       [service](const commands::CommandCall& call) -> commands::CommandResult {
         // Uses the default timeout; success answers JSON null, while denial and timeout are
         // failures.
         auto answer = request_perm(service(call.args));
         if (!answer) return answer.failure();
         return common::json_null();
       },
       nullptr},
  };
}

}  // namespace velmora_lib
