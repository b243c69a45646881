/*
 * Drives commands::dispatch_from with a three-command table and gathers answers through Answers,
 * whose responder may be called from runtime workers and whose wait_for blocks until enough
 * answers arrive. The tests check that names must match exactly and that arguments are validated
 * before any handler runs. They also check that argument errors quote a bounded prefix of the bad
 * value, that a failing handler's text reaches the responder as an error, and that tasks sharing a
 * key run in dispatch order.
 */
#include "src/lib/command_table.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

namespace velmora_lib {
namespace {

// Collects answers from any thread.
class Answers {
 public:
  commands::Responder responder() {
    return [this](commands::CommandResult result) {
      std::lock_guard lock(mutex_);
      // Each answer is stored in arrival order as 'ok:' plus the result's JSON text or 'err:' plus
      // its message.
      results_.push_back(result.ok() ? "ok:" + result.value().text : "err:" + result.error());
      changed_.notify_all();
    };
  }
  std::vector<std::string> wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    // Waits at most ten seconds; on timeout it returns whatever has arrived, so a missing answer
    // fails a comparison instead of hanging the test.
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return results_.size() >= n; });
    return results_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> results_;
};

std::vector<commands::CommandSpec> test_table(std::vector<int>* order, std::mutex* order_mutex) {
  return {
      {"echo",
       commands::CommandKind::at_once,
       {{"text", commands::ArgType::string}},
       [](const commands::CommandCall& call) -> commands::CommandResult {
         // The text comes back as a JSON string, so the argument a answers as "a" with quotes.
         return common::json_string(call.args["text"]);
       },
       nullptr},
      {"bytes",
       commands::CommandKind::task,
       {{"path", commands::ArgType::string}, {"data", commands::ArgType::byte_array}},
       [order, order_mutex](const commands::CommandCall& call) -> commands::CommandResult {
         auto bytes = commands::byte_array_arg(call.args["data"]);
         std::lock_guard lock(*order_mutex);
         // The first byte, or -1 for an empty array, is recorded under the mutex because tasks may
         // run on different workers.
         order->push_back(bytes.empty() ? -1 : bytes[0]);
         return common::json_null();
       },
       [](const nlohmann::json& args) { return args["path"].get<std::string>(); }},
      {"fails",
       commands::CommandKind::task,
       {},
       [](const commands::CommandCall&) -> commands::CommandResult { return common::fail("Step failed: cause"); },
       nullptr},
  };
}

struct Fixture : ::testing::Test {
  common::TaskRuntime runtime{4, 2};
  commands::AppHandle app{runtime};
  std::vector<int> order;
  std::mutex order_mutex;
  std::vector<commands::CommandSpec> table = test_table(&order, &order_mutex);
  Answers answers;

  bool dispatch(const std::string& name, nlohmann::json args) {
    commands::Invocation invocation{name, std::move(args), answers.responder()};
    // Returns whether the name was found; argument errors still return true and arrive through the
    // responder.
    return commands::dispatch_from(table, invocation, app);
  }
};

TEST_F(Fixture, NamesAreComparedExactly) {
  EXPECT_FALSE(dispatch("Echo", {{"text", "a"}}));
  EXPECT_FALSE(dispatch("echo ", {{"text", "a"}}));
  EXPECT_EQ(commands::command_not_found("Echo"), "Command Echo not found");
  // Keys the spec does not list are ignored.
  EXPECT_TRUE(dispatch("echo", {{"text", "a"}, {"extra", 1}}));
  EXPECT_EQ(answers.wait_for(1), std::vector<std::string>{"ok:\"a\""});
}

TEST_F(Fixture, ArgumentsAreCheckedBeforeTheCommandRuns) {
  struct Case {
    nlohmann::json args;
    std::string answer;
  };
  // The error names the offending key: with path present and data missing it names data, and an
  // array in place of an object reports path as missing.
  const std::vector<Case> cases = {
      {{{"path", "p"}}, "err:invalid args `data` for command `bytes`: missing required key data"},
      {{{"data", {1}}}, "err:invalid args `path` for command `bytes`: missing required key path"},
      {{{"path", nullptr}, {"data", {1}}},
       "err:invalid args `path` for command `bytes`: invalid type: null, expected a string"},
      {{{"path", "p"}, {"data", "AAEC"}},
       "err:invalid args `data` for command `bytes`: invalid type: string, expected a sequence"},
      {{{"path", "p"}, {"data", {1, 256}}},
       "err:invalid args `data` for command `bytes`: invalid value: 256, expected u8"},
      {{{"path", "p"}, {"data", {-1}}}, "err:invalid args `data` for command `bytes`: invalid value: -1, expected u8"},
      {{{"path", "p"}, {"data", {1.5}}},
       "err:invalid args `data` for command `bytes`: invalid value: 1.5, expected u8"},
      {nlohmann::json::array(), "err:invalid args `path` for command `bytes`: missing required key path"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Answers one;
    commands::Invocation invocation{"bytes", cases[i].args, one.responder()};
    ASSERT_TRUE(commands::dispatch_from(table, invocation, app));
    EXPECT_EQ(one.wait_for(1).at(0), cases[i].answer) << "case " << i;
  }
  // No case reached the handler, which would have pushed into order.
  EXPECT_TRUE(order.empty());
}

TEST_F(Fixture, ArgumentErrorsQuoteOnlyAPrefixOfTheBadValue) {
  struct Case {
    std::string element;  // JSON text of the bad element
    std::string quoted;
  };
  const std::vector<Case> cases = {
      {std::string(60'000, '[') + std::string(60'000, ']'), std::string(64, '[') + "..."},
      {"\"" + std::string(100'000, 'x') + "\"", "\"" + std::string(63, 'x') + "..."},
  };
  for (const Case& c : cases) {
    Answers one;
    // Parsed, then moved: copying so deep a value would itself recurse.
    auto args = nlohmann::json::parse(R"({"path": "p", "data": [1, )" + c.element + "]}");
    commands::Invocation invocation{"bytes", std::move(args), one.responder()};
    ASSERT_TRUE(commands::dispatch_from(table, invocation, app));
    EXPECT_EQ(one.wait_for(1).at(0),
              "err:invalid args `data` for command `bytes`: invalid value: " + c.quoted + ", expected u8");
  }
  EXPECT_TRUE(order.empty());
}

TEST_F(Fixture, FailuresRejectWithTheirText) {
  ASSERT_TRUE(dispatch("fails", nlohmann::json::object()));
  EXPECT_EQ(answers.wait_for(1).at(0), "err:Step failed: cause");
}

TEST_F(Fixture, TasksWithTheSameKeyRunInArrivalOrder) {
  constexpr int calls = 200;
  // i % 256 keeps each value a valid byte; with 200 calls it equals i.
  for (int i = 0; i < calls; ++i) ASSERT_TRUE(dispatch("bytes", {{"path", "same"}, {"data", {i % 256}}}));
  answers.wait_for(calls);
  std::vector<int> expected;
  for (int i = 0; i < calls; ++i) expected.push_back(i % 256);
  // Although tasks may run on any worker, the shared key 'same' makes the recorded order match the
  // dispatch order.
  EXPECT_EQ(order, expected);
}

}  // namespace
}  // namespace velmora_lib
