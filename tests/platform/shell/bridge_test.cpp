// The bridge without a window: routing of the program's commands and the
// plug-ins, who may call the program's commands, the answer thread, event
// order and listeners, channels, and deep links.

#include "platform/shell/bridge.hpp"
#include "platform/shell/deep_links.hpp"
#include "platform/shell/web_view.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <thread>

namespace {

using commands::CommandKind;

// Keeps each delivered envelope, parsed, in delivery order; a text that is not JSON makes the
// parse throw.
struct FakePage : shell::PageSink {
  void deliver(const std::string& envelope) override { received.push_back(nlohmann::json::parse(envelope)); }
  std::vector<nlohmann::json> received;
};

// A single owner thread stand-in: closures queue up until drained.
struct Queue {
  // Guards items, because post is called from worker and emitter threads.
  std::mutex mutex;
  std::condition_variable posted;
  std::deque<std::function<void()>> items;
  // Recorded at construction, which is on the test thread that later drains, so call can check
  // answers came back on it.
  std::thread::id owner = std::this_thread::get_id();
  void post(std::function<void()> fn) {
    {
      std::lock_guard lock(mutex);
      items.push_back(std::move(fn));
    }
    // Notified after the lock is released, so the woken waiter can take the lock at once.
    posted.notify_one();
  }
  // Runs what is posted until `done` holds, waiting for each next post.
  void run_until(const std::function<bool()>& done) {
    // Posted work is drained first. The loop waits only when the queue is empty and done still
    // fails, so a closure that is already posted is never missed. If done never holds, this blocks
    // forever.
    for (drain(); !done(); drain()) {
      std::unique_lock lock(mutex);
      posted.wait(lock, [this] { return !items.empty(); });
    }
  }
  // Each closure is moved out under the lock but run outside it, so a closure may post more
  // without deadlocking; those later posts are also run before drain returns.
  void drain() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mutex);
        if (items.empty()) return;
        fn = std::move(items.front());
        items.pop_front();
      }
      fn();
    }
  }
};

plugins::AccessRights event_rights() {
  plugins::AccessRights rights;
  for (const char* command : {"listen", "unlisten", "emit", "emit_to"})
    rights.grants.push_back({"event", command, "main", true, {}, std::nullopt});
  rights.grants.push_back({"deep-link", "get_current", "main", true, {"asset://localhost"}, std::nullopt});
  return rights;
}

class BridgeTest : public ::testing::Test {
 protected:
  // The bridge gets dispatch for program commands and a poster that queues closures on queue_;
  // draining that queue is how answers and events reach the test thread. The members are declared
  // so that runtime_, handle_, host_ and queue_ exist before bridge_ is built from them.
  BridgeTest()
      : runtime_(2, 1),
        handle_(runtime_),
        host_(event_rights()),
        bridge_(
            handle_, host_, [this](commands::Invocation& i, commands::AppHandle& a) { dispatch(i, a); },
            [this](std::function<void()> fn) { queue_.post(std::move(fn)); }) {
    // The event plug-in commands come from the bridge itself, so they are added to the host after
    // the bridge exists.
    host_.add(bridge_.event_commands());
    bridge_.attach("main", &page_);
  }
  // Workers are shut down in the destructor body, which runs before any member is destroyed, so a
  // late task cannot touch a destroyed bridge or queue.
  ~BridgeTest() override { runtime_.shutdown(); }

  void dispatch(commands::Invocation& invocation, commands::AppHandle&) {
    dispatched_.push_back(invocation.name);
    // This command answers from a runtime worker thread, so the test can show that the bridge
    // moves the answer onto the owner thread.
    if (invocation.name == "from_worker") {
      auto respond = invocation.respond;
      runtime_.spawn([respond] { respond(common::json_string("late")); });
      return;
    }
    // "known" echoes its arguments; every other name reaching the table is answered as not found.
    invocation.respond(invocation.name == "known"
                           ? commands::CommandResult(common::to_json_text(invocation.args()))
                           : commands::CommandResult(common::fail("Command " + invocation.name + " not found")));
  }

  // Invokes and runs the queue until the answer is there.
  nlohmann::json call(const std::string& name, nlohmann::json args, shell::InvokeSource source = own()) {
    // Both locals are captured by reference; run_until returns only after the callback has set
    // answer, so they are still alive when written.
    std::optional<std::string> answer;
    std::thread::id answered_on;
    bridge_.invoke(name, std::move(args), source, [&](const std::string& envelope) {
      answer = envelope;
      answered_on = std::this_thread::get_id();
    });
    queue_.run_until([&] { return answer.has_value(); });
    EXPECT_EQ(answered_on, queue_.owner) << "answered off the owner thread: " << name;
    return answer ? nlohmann::json::parse(*answer) : nlohmann::json();
  }

  // The accepted source: window "main", the same boolean set as in the asset-origin and remote
  // cases is true here, the origin is empty, and the token is true.
  static shell::InvokeSource own() { return {commands::Caller{"main", true, ""}, true}; }

  common::TaskRuntime runtime_;
  commands::AppHandle handle_;
  plugins::PluginHost host_;
  Queue queue_;
  shell::Bridge bridge_;
  FakePage page_;
  std::vector<std::string> dispatched_;
};

// Each case differs from own() in one field: origin, token or window. Dispatch must not be reached
// for any refused one.
TEST_F(BridgeTest, ProgramCommandsOnlyFromThePagesOwnTopFrame) {
  struct Case {
    const char* what;
    shell::InvokeSource source;
    bool accepted;
  };
  const Case cases[] = {
      {"own page, top frame of main", own(), true},
      {"asset origin", {commands::Caller{"main", false, "asset://localhost"}, true}, false},
      {"a remote page", {commands::Caller{"main", false, "https://example.org"}, true}, false},
      {"a frame without the token", {commands::Caller{"main", true, ""}, false}, false},
      {"another window", {commands::Caller{"settings", true, ""}, true}, false},
  };
  for (const auto& c : cases) {
    dispatched_.clear();
    const auto answer = call("known", {{"x", 1}}, c.source);
    EXPECT_EQ(answer["ok"], c.accepted) << c.what;
    EXPECT_EQ(dispatched_.empty(), !c.accepted) << c.what;
    if (!c.accepted) {
      EXPECT_EQ(answer["error"], "Command known not allowed from this page") << c.what;
    }
  }
}

TEST_F(BridgeTest, RoutesPluginNamesToTheHostAndOthersToTheTable) {
  // Names without the "plugin:" form go to the command table through dispatch.
  EXPECT_EQ(call("known", {{"x", 1}}), nlohmann::json({{"ok", true}, {"value", {{"x", 1}}}}));
  EXPECT_EQ(call("unknown", {}), nlohmann::json({{"ok", false}, {"error", "Command unknown not found"}}));
  // Plug-in names go to the host's ACL, which has no sql grant, so the call is refused before any
  // handler.
  EXPECT_EQ(call("plugin:sql|select", {}),
            nlohmann::json({{"ok", false}, {"error", "Command plugin:sql|select not allowed by ACL"}}));
  // A granted plug-in command stays reachable from the asset origin; program commands do not.
  EXPECT_EQ(
      call("plugin:deep-link|get_current", {}, {commands::Caller{"main", false, "asset://localhost"}, true})["error"],
      "Command plugin:deep-link|get_current is not supported by this shell");
  // The refused plug-in call never reached dispatch.
  EXPECT_EQ(std::count(dispatched_.begin(), dispatched_.end(), "plugin:sql|select"), 0);
}

TEST_F(BridgeTest, ArgumentsNestedTooDeepAreRefusedBeforeRouting) {
  // 100,000 levels of nesting, far past the 64-level bound.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  struct Case {
    const char* name;
    std::string args;
  };
  const Case cases[] = {{"known", R"({"x": )" + deep + "}"},
                        {"plugin:event|emit", R"({"event": "e", "payload": )" + deep + "}"}};
  for (const auto& c : cases) {
    // Parsed, then moved: copying so deep a value would itself recurse.
    const auto answer = call(c.name, nlohmann::json::parse(c.args));
    EXPECT_EQ(answer["error"], "invalid args for command `" + std::string(c.name) + "`: nested deeper than 64 levels");
  }
  // Neither the table nor the event plug-in saw the deep arguments: nothing dispatched, nothing
  // emitted.
  EXPECT_TRUE(dispatched_.empty());
  EXPECT_TRUE(page_.received.empty());
  // Four levels are within the bound and pass through unchanged.
  EXPECT_EQ(call("known", nlohmann::json::parse(R"({"x": [[[1]]]})"))["value"],
            nlohmann::json::parse(R"({"x": [[[1]]]})"));
}

TEST_F(BridgeTest, AnswersFromWorkersArriveOnTheOwnerThread) {
  EXPECT_EQ(call("from_worker", {}), nlohmann::json({{"ok", true}, {"value", "late"}}));
}

TEST_F(BridgeTest, EventsFromManyThreadsKeepEachThreadsOrderAndReachEveryListener) {
  // Each listen answers an event id in "value"; unlisten uses it below.
  const auto first = call("plugin:event|listen", {{"event", "llm-chunk"}, {"handler", 7}});
  const auto second = call("plugin:event|listen", {{"event", "llm-chunk"}, {"handler", 8}});
  call("plugin:event|listen", {{"event", "llm-complete"}, {"handler", 9}});
  ASSERT_TRUE(first["ok"].get<bool>() && second["ok"].get<bool>());
  page_.received.clear();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([this, t] {
      // Four threads emit 100 events each at once, so 400 envelopes are expected.
      for (int i = 0; i < 100; ++i) bridge_.emit("llm-chunk", common::to_json_text({{"t", t}, {"i", i}}));
    });
  for (auto& thread : threads) thread.join();
  queue_.drain();
  ASSERT_EQ(page_.received.size(), 400u);
  std::vector<int> next(4, 0);
  for (const auto& envelope : page_.received) {
    EXPECT_EQ(envelope["kind"], "event");
    // One envelope per emit carries both handlers, rather than one envelope per listener.
    EXPECT_EQ(envelope["handlers"].size(), 2u);
    const int t = envelope["payload"]["t"];
    // next[t] checks that each thread's events arrive in their emit order; interleaving between
    // threads is free.
    EXPECT_EQ(envelope["payload"]["i"], next[t]++);
  }
  // After unlisten, one listener is left.
  call("plugin:event|unlisten", {{"event", "llm-chunk"}, {"eventId", first["value"]}});
  page_.received.clear();
  bridge_.emit("llm-chunk", common::json_string("x"));
  queue_.drain();
  ASSERT_EQ(page_.received.size(), 1u);
  // Each handler pair is the event id with the handler number, and only the second listener's pair
  // is left.
  EXPECT_EQ(page_.received[0]["handlers"], nlohmann::json::array({{second["value"], 8}}));
}

TEST_F(BridgeTest, EventsWithoutListenersOrWithBadPayloadsAreNotSent) {
  // Sent before any listener exists, so nothing is queued for it.
  bridge_.emit("nobody-listens", common::json_null());
  call("plugin:event|listen", {{"event", "bad"}, {"handler", 1}});
  page_.received.clear();
  bridge_.emit("bad", common::JsonText{"{not json"});
  queue_.drain();
  EXPECT_TRUE(page_.received.empty());
  // An event name with a space and "!" is refused, as is a listen without a handler.
  EXPECT_FALSE(call("plugin:event|listen", {{"event", "bad name!"}, {"handler", 1}})["ok"]);
  EXPECT_FALSE(call("plugin:event|listen", {{"event", "ok"}})["ok"]);
}

TEST_F(BridgeTest, PageEmitReachesListenersAndEmitToOnlyItsWindow) {
  call("plugin:event|listen", {{"event", "ping"}, {"handler", 3}});
  page_.received.clear();
  EXPECT_TRUE(call("plugin:event|emit", {{"event", "ping"}, {"payload", {{"n", 1}}}})["ok"]);
  // A plain string target that is not "main" reaches no attached page, so only the first and third
  // payloads arrive.
  EXPECT_TRUE(call("plugin:event|emit_to", {{"target", "other"}, {"event", "ping"}, {"payload", 2}})["ok"]);
  EXPECT_TRUE(
      call("plugin:event|emit_to",
           {{"target", {{"kind", "WebviewWindow"}, {"label", "main"}}}, {"event", "ping"}, {"payload", 3}})["ok"]);
  queue_.drain();
  ASSERT_EQ(page_.received.size(), 2u);
  EXPECT_EQ(page_.received[0]["payload"], nlohmann::json({{"n", 1}}));
  EXPECT_EQ(page_.received[1]["payload"], 3);
}

TEST_F(BridgeTest, ChannelMessagesKeepTheirOrder) {
  // Channel id 42 has no listener set up, yet all five messages are delivered in their send order.
  for (int i = 0; i < 5; ++i) bridge_.send_channel(42, common::to_json_text({{"progress", i}, {"total", 5}}));
  queue_.drain();
  ASSERT_EQ(page_.received.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(page_.received[i]["kind"], "channel");
    EXPECT_EQ(page_.received[i]["id"], 42);
    EXPECT_EQ(page_.received[i]["message"]["progress"], i);
  }
}

TEST_F(BridgeTest, DeepLinksOfTheFirstLaunchWaitForTheFirstListener) {
  shell::DeepLinks links(bridge_, {"velmora"});
  host_.add(links.commands());
  EXPECT_EQ(links.links_in({"--x", "velmora://a", "VELMORA://b", "velmora:/c", "https://d", "velmora://"}),
            (std::vector<std::string>{"velmora://a", "VELMORA://b"}));
  links.start_with({"velmora://auth/callback?code=1"});
  queue_.drain();
  // The first launch's links are held while nobody listens.
  EXPECT_TRUE(page_.received.empty());
  call("plugin:event|listen", {{"event", shell::kDeepLinkEvent}, {"handler", 5}});
  // Delivered by the time the listen call has been answered, with no further drain.
  ASSERT_EQ(page_.received.size(), 1u);
  EXPECT_EQ(page_.received[0]["payload"], nlohmann::json({"velmora://auth/callback?code=1"}));
  links.receive({"velmora://auth/callback?code=2", "velmora://second"});
  // Arguments without a link send nothing, so only one more envelope arrives.
  links.receive({"no links here"});
  queue_.drain();
  ASSERT_EQ(page_.received.size(), 2u);
  EXPECT_EQ(page_.received[1]["payload"], nlohmann::json({"velmora://auth/callback?code=2", "velmora://second"}));
  // current holds the latest batch of links, not the first launch's.
  EXPECT_EQ(*links.current(), (std::vector<std::string>{"velmora://auth/callback?code=2", "velmora://second"}));
}

TEST(NavigationPolicyTest, KeepsThePageOnItsOriginAndHandsLinksToTheSystem) {
  using shell::NavigationDecision;
  struct Case {
    shell::NavigationAction action;
    NavigationDecision expected;
  };
  // Following the case comments: the page may stay on its own origin or about:blank. Only a user's
  // left click meant for a new window, or one with ctrl or shift held, hands http(s), mailto or
  // tel links to the system. Script navigation, window.open, the middle button, alt or meta, file
  // and asset URLs, the app's own link scheme, a look-alike host and a second window of its own
  // origin are all refused.
  const Case cases[] = {
      {{"velmora-app://localhost/private/dashboard", false, 0, false, false}, NavigationDecision::allow},
      {{"about:blank", false, 0, false, false}, NavigationDecision::allow},
      {{"https://example.org/", false, 1, false, false}, NavigationDecision::refuse},  // same-window click
      {{"https://example.org/", false, 0, false, false}, NavigationDecision::refuse},  // script navigation
      {{"https://example.org/", true, 1, false, false}, NavigationDecision::open_externally},
      {{"http://example.org/", false, 1, true, false}, NavigationDecision::open_externally},  // ctrl/shift click
      {{"mailto:a@b.c", true, 1, false, false}, NavigationDecision::open_externally},
      {{"tel:+123", true, 1, false, false}, NavigationDecision::open_externally},
      {{"https://example.org/", true, 1, false, true}, NavigationDecision::refuse},   // alt/meta held
      {{"https://example.org/", true, 0, false, false}, NavigationDecision::refuse},  // window.open
      {{"https://example.org/", true, 2, false, false}, NavigationDecision::refuse},  // middle button
      {{"file:///etc/passwd", true, 1, false, false}, NavigationDecision::refuse},
      {{"asset://localhost/%2Ftmp%2Fa.wav", false, 0, false, false}, NavigationDecision::refuse},
      {{"velmora://auth/callback", false, 1, false, false}, NavigationDecision::refuse},
      {{"velmora-app://localhost.evil.org/", false, 0, false, false}, NavigationDecision::refuse},
      {{"velmora-app://localhost/", true, 1, false, false}, NavigationDecision::refuse},  // no second window
  };
  for (const auto& c : cases) EXPECT_EQ(shell::decide_navigation(c.action), c.expected) << c.action.uri;
}

}  // namespace
