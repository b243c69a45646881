// Permission commands against the scripted privacy framework stand-in.

#include "commands/call_access.hpp"
#include "src/permission/permission_commands.hpp"
#include "tests/support/log_capture.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdlib>

namespace velmora_lib {
namespace {

using namespace std::chrono_literals;

// Runs at static initialisation, before any test, so every check below uses the scripted framework
// library; the first test asserts that setenv worked.
const bool kFrameworkChosen = [] { return ::setenv("VELMORA_PRIVACY_FRAMEWORK", VELMORA_PRIVACY_LIB, 1) == 0; }();

constexpr const char* kMic = "kTCCServiceMicrophone";

struct Outcome {
  bool ok;
  std::string value;  // the answer, or the failure text
  // Everything written to the log during the one call.
  std::string printed;
};

// Captures the log only around this check; `value` holds the decision text on success and the
// error otherwise.
Outcome run_check(const char* service) {
  test_support::LogCapture log;
  auto answer = check_perm(service);
  return {answer.ok(), answer ? *answer : answer.error(), log.out()};
}

// On success `value` stays empty, so only a failure text is compared; the default 2 s wait is
// longer than any scripted answer delay used here.
Outcome run_request(const char* service, std::chrono::milliseconds timeout = 2000ms) {
  test_support::LogCapture log;
  auto answer = request_perm(service, timeout);
  return {answer.ok(), answer ? "" : answer.error(), log.out()};
}

// Each case sets its own script before acting, overwriting the previous one, so no case inherits
// another's decisions.
void script(const char* text) { ::setenv("VELMORA_PRIVACY_SCRIPT", text, 1); }

struct CheckCase {
  const char* script;
  const char* service;
  bool ok;
  const char* value;
};

// An empty script authorizes any service. A numeric status the command does not know fails with
// "Unknown status: N", negative numbers included.
TEST(CheckPerm, ReportsTheDecision) {
  ASSERT_TRUE(kFrameworkChosen);
  const std::vector<CheckCase> cases = {
      {"", kMic, true, "Authorized"},
      {"", "kTCCServiceAudioCapture", true, "Authorized"},
      {"kTCCServiceMicrophone=denied", kMic, true, "Denied"},
      {"*=not_decided", kMic, true, "Not decided"},
      {"*=not_decided", "some other service", true, "Not decided"},
      {"*=3", kMic, false, "Unknown status: 3"},
      {"*=-5", kMic, false, "Unknown status: -5"},
  };
  for (const auto& c : cases) {
    script(c.script);
    auto outcome = run_check(c.service);
    EXPECT_EQ(outcome.ok, c.ok) << c.script;
    EXPECT_EQ(outcome.value, c.value) << c.script;
    // Success or failure, exactly one line is printed, and it is the value.
    EXPECT_EQ(outcome.printed, std::string(c.value) + "\n") << c.script;
  }
}

struct RequestCase {
  const char* script;
  bool ok;
  const char* failure;
  const char* printed;
  const char* decided_after;  // check_perm afterwards
};

// Only a "Not decided" status leads to asking the user. An authorized status succeeds and a denied
// one fails without asking. Where the user answers, a later check shows that choice; an unknown
// status has nothing to check afterwards.
TEST(RequestPerm, AsksOnlyWhenUndecided) {
  const std::vector<RequestCase> cases = {
      {"", true, "", "Authorized - Permission already granted\n", "Authorized"},
      {"*=denied,grant", false, "Permission denied by user", "Denied - User has previously denied permission\n",
       "Denied"},
      {"*=not_decided,grant@20", true, "",
       "Not decided - Requesting permission from user\nSUCCESS: Permission was granted by the user!\n", "Authorized"},
      {"*=not_decided,deny", false, "Permission denied by user",
       "Not decided - Requesting permission from user\nNOTICE: Permission was explicitly denied by the user\n",
       "Denied"},
      {"*=7", false, "Unknown status: 7", "Unknown status: 7\n", nullptr},
  };
  for (const auto& c : cases) {
    script(c.script);
    auto outcome = run_request(kMic);
    EXPECT_EQ(outcome.ok, c.ok) << c.script;
    EXPECT_EQ(outcome.value, c.failure) << c.script;
    EXPECT_EQ(outcome.printed, c.printed) << c.script;
    if (c.decided_after != nullptr) {
      EXPECT_EQ(run_check(kMic).value, c.decided_after) << c.script;
    }
  }
}

TEST(RequestPerm, TimesOutWhenTheUserNeverAnswers) {
  script("*=not_decided,never");
  // With a 100 ms limit and no answer ever given, the request fails and prints a NOTICE line after
  // its opening line.
  auto outcome = run_request(kMic, 100ms);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.value, "Permission request timed out");
  EXPECT_EQ(outcome.printed, "Not decided - Requesting permission from user\nNOTICE: Permission request timed out\n");
}

TEST(RequestPerm, LateAnswerNeverResolvesALaterRequest) {
  // The first request's answer comes after it timed out, while the second
  // request (never answered itself) is waiting.
  script("*=not_decided,grant@300|never");
  auto first = run_request(kMic, 100ms);
  EXPECT_EQ(first.value, "Permission request timed out");
  // The first answer comes at about 300 ms, during this request's 600 ms wait; it must not be
  // taken as this request's answer.
  auto second = run_request(kMic, 600ms);
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.value, "Permission request timed out");
  // The user's late choice shows in the next check.
  EXPECT_EQ(run_check(kMic).value, "Authorized");
}

// The table holds two commands in this order. Both answer at once: check returns the decision as a
// JSON string, and a successful request returns JSON null.
TEST(PermissionCommands, AnswerAtOnceAsJson) {
  script("");
  common::TaskRuntime runtime(1, 1);
  commands::AppHandle app(runtime);
  auto table = permission_commands();
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].name, "check_perm");
  EXPECT_EQ(table[1].name, "request_perm");
  test_support::LogCapture log;
  const nlohmann::json args = {{"service", kMic}};
  const commands::CallAccess no_access;
  auto checked = table[0].run({args, app, no_access});
  auto requested = table[1].run({args, app, no_access});
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->text, "\"Authorized\"");
  ASSERT_TRUE(requested);
  EXPECT_EQ(requested->text, "null");
  for (const auto& spec : table) EXPECT_EQ(spec.kind, commands::CommandKind::at_once);
  // Stops the runtime before its handle goes out of scope.
  runtime.shutdown();
}

}  // namespace
}  // namespace velmora_lib
