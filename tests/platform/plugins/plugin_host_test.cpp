/*
 * Tests the plug-in host's access check and dispatch against the page access rights that
 * HostFixture builds, and also the channel argument reader and the glob matcher. The AccessRules
 * table pairs full command names with callers and states whether the grant lets each one through.
 * The fixture tests check four things: a refused command never reaches its handler, a granted
 * command without a handler answers as unsupported, a name without the plugin prefix is left to
 * the caller, and a handler sees the scopes of its grant.
 */
#include "platform/plugins/glob.hpp"
#include "plugin_test_support.hpp"

#include <atomic>

namespace plugins {
namespace {

using testing::HostFixture;

// The three values are a window label, a flag that is true for the local page, and an origin,
// which is empty for the local page.
const commands::Caller kMainLocal{"main", true, ""};
const commands::Caller kMainAsset{"main", false, "asset://localhost"};
const commands::Caller kOtherLocal{"settings", true, ""};
const commands::Caller kOtherAsset{"settings", false, "asset://localhost"};
const commands::Caller kMainRemote{"main", false, "https://evil.example"};

// One row: a full command name, the caller, and whether host.check should return a value.
struct AccessCase {
  const char* name;
  commands::Caller caller;
  bool allowed;
};

class AccessRules : public HostFixture, public ::testing::WithParamInterface<AccessCase> {};

TEST_P(AccessRules, GrantDecides) {
  const auto& c = GetParam();
  // Every row's name must parse, including "plugin:sql" and "plugin:|select", so those rows are
  // refused by check itself rather than by parsing.
  auto name = parse_plugin_name(c.name);
  ASSERT_TRUE(name);
  EXPECT_EQ(host.check(*name, c.caller).has_value(), c.allowed) << c.name << " from " << c.caller.window_label;
}

// The rights depend on both the window and the origin. Any name that differs in case, has a
// trailing space or lacks a part is refused.
INSTANTIATE_TEST_SUITE_P(
    PageRights, AccessRules,
    ::testing::Values(
        AccessCase{"plugin:sql|select", kMainLocal, true}, AccessCase{"plugin:sql|select", kMainAsset, true},
        AccessCase{"plugin:sql|select", kOtherLocal, false}, AccessCase{"plugin:sql|select", kMainRemote, false},
        AccessCase{"plugin:fs|write_text_file", kMainLocal, true}, AccessCase{"plugin:http|fetch", kMainAsset, true},
        AccessCase{"plugin:upload|download", kMainLocal, true}, AccessCase{"plugin:autostart|enable", kMainLocal, true},
        AccessCase{"plugin:autostart|enable", kMainAsset, false},
        AccessCase{"plugin:autostart|enable", kOtherLocal, false},
        AccessCase{"plugin:store|get_store_path", kOtherLocal, true},
        AccessCase{"plugin:store|load", kMainAsset, false}, AccessCase{"plugin:event|listen", kOtherLocal, true},
        AccessCase{"plugin:event|listen", kOtherAsset, false}, AccessCase{"plugin:event|emit_to", kMainAsset, true},
        AccessCase{"plugin:window|start_dragging", kMainLocal, true},
        AccessCase{"plugin:window|set_size", kMainLocal, false}, AccessCase{"plugin:window|close", kOtherLocal, false},
        AccessCase{"plugin:os|hostname", kMainLocal, false}, AccessCase{"plugin:SQL|select", kMainLocal, false},
        AccessCase{"plugin:sql|select ", kMainLocal, false}, AccessCase{"plugin:sql", kMainLocal, false},
        AccessCase{"plugin:|select", kMainLocal, false}));

// A handler is registered under a name the grant refuses. The refusal comes first, so the counter
// must stay at zero.
TEST_F(HostFixture, RefusalCallsNothing) {
  std::atomic<int> calls{0};
  host.add(plugin_command("window", "set_size", commands::CommandKind::at_once, [&calls](const commands::CommandCall&) {
    ++calls;
    return commands::CommandResult(common::json_null());
  }));
  auto answer = call("plugin:window|set_size", {{"width", 10}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "Command plugin:window|set_size not allowed by ACL");
  EXPECT_EQ(calls, 0);
}

// No handler is added for these names, so the answer comes from the host's own fallback for
// granted but unsupported commands.
TEST_F(HostFixture, GrantedButUnusedAnswersNotSupported) {
  for (const char* name :
       {"plugin:menu|new", "plugin:tray|set_title", "plugin:store|set_autosave", "plugin:window|title"}) {
    auto answer = call(name, nlohmann::json::object());
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, std::string("Command ") + name + " is not supported by this shell");
  }
  // Still access-checked: the asset page may not reach the store.
  EXPECT_EQ(call("plugin:store|load", {}, kMainAsset).value, "Command plugin:store|load not allowed by ACL");
}

// "unzip" has no plugin prefix, so dispatch returns false even for a remote caller. It neither
// answers nor moves respond out of the invocation, and the last assertion checks that.
TEST_F(HostFixture, OwnCommandsAreLeftToTheTable) {
  bool answered = false;
  commands::Invocation invocation{"unzip", {}, [&answered](commands::CommandResult) { answered = true; }};
  EXPECT_FALSE(host.dispatch(invocation, kMainRemote, app));
  EXPECT_FALSE(answered);
  ASSERT_TRUE(invocation.respond);
}

// The handler echoes the "url" of the first allow entry of each command scope. The expected
// pattern is the one the fixture passes to page_access_rights.
TEST_F(HostFixture, CommandReceivesScopesOfItsGrant) {
  host.add(plugin_command("http", "fetch", commands::CommandKind::at_once, [](const commands::CommandCall& call) {
    nlohmann::json seen = nlohmann::json::array();
    for (const auto& scope : call.access.scopes.command) seen.push_back(scope.allow.at(0).at("url"));
    return commands::CommandResult(common::to_json_text(seen));
  }));
  auto answer = call("plugin:http|fetch", {});
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value, nlohmann::json::array({"http://127.0.0.1:*/models/*"}));
}

// A channel can arrive as an integer, as an object with "id", or as "__CHANNEL__:" followed by
// digits. An empty suffix, trailing non-digits or a negative number give no id.
TEST(ChannelArgument, ReadsEveryForm) {
  EXPECT_EQ(channel_id(7), 7u);
  EXPECT_EQ(channel_id({{"id", 9}}), 9u);
  EXPECT_EQ(channel_id("__CHANNEL__:12"), 12u);
  EXPECT_FALSE(channel_id("__CHANNEL__:"));
  EXPECT_FALSE(channel_id("__CHANNEL__:1x"));
  EXPECT_FALSE(channel_id(-3));
}

struct GlobCase {
  const char* pattern;
  const char* text;
  GlobMode mode;
  bool matches;
};

// Each case gives a pattern, a text, the mode, and whether they should match.
class Globs : public ::testing::TestWithParam<GlobCase> {};

TEST_P(Globs, Match) {
  const auto& c = GetParam();
  EXPECT_EQ(glob_match(c.pattern, c.text, c.mode), c.matches) << c.pattern << " ~ " << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, Globs,
    ::testing::Values(
        GlobCase{"main", "main", GlobMode::text, true}, GlobCase{"main", "main2", GlobMode::text, false},
        GlobCase{"*", "anything", GlobMode::text, true}, GlobCase{"https://*", "https://a.b/c/d", GlobMode::text, true},
        GlobCase{"https://*", "http://a.b", GlobMode::text, false}, GlobCase{"/d/**", "/d/a/b/c", GlobMode::path, true},
        GlobCase{"/d/**", "/d", GlobMode::path, false}, GlobCase{"/d/**", "/dx/a", GlobMode::path, false},
        GlobCase{"/d/*", "/d/a/b", GlobMode::path, false}, GlobCase{"/d/*", "/d/a", GlobMode::path, true},
        GlobCase{"/d/**/*", "/d/a", GlobMode::path, true}, GlobCase{"/d/**/x", "/d/x", GlobMode::path, true},
        GlobCase{"/d/?", "/d/a", GlobMode::path, true}, GlobCase{"/d/?", "/d//", GlobMode::path, false}));

}  // namespace
}  // namespace plugins
