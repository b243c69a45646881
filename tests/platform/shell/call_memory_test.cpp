// The host's peak memory for the heaviest page calls: each call runs in a
// child process as the window runs it (the message text parsed within the
// bridge's bounds, the plug-in's answer put in its envelope), and the child's
// peak resident size is read when it has exited.

#include "platform/shell/bridge.hpp"
#include "platform/shell/page_message.hpp"
#include "tests/platform/plugins/loopback_server.hpp"
#include "tests/platform/plugins/plugin_test_support.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace shell {
namespace {

// 512 MiB counted in KiB, the unit ru_maxrss has on Linux and the one the prints divide by 1024 to
// get MiB.
constexpr long kMaxPeakKiB = 512 * 1024;
// 3 GiB of address space for each child.
constexpr rlim_t kChildAddressSpace = rlim_t{3} << 30;

// The page's plug-ins in the child, answering whole envelopes.
class ChildHost : public plugins::testing::HostFixture {
 public:
  // The gtest fixture is used here outside the test runner, so SetUp and TearDown are called by
  // hand; the empty TestBody only satisfies its abstract method.
  ChildHost() { SetUp(); }
  ~ChildHost() override { TearDown(); }
  void TestBody() override {}

  // Sends `text` as the page sends a message; the envelope answered.
  std::string page_call(const std::string& text) {
    // Parsing applies the bridge's bounds, so a text that is too large comes back as an error
    // envelope without being sent.
    auto message = parse_page_message(text);
    if (!message) return reply_error(message.error());
    auto future = send((*message)["cmd"].get<std::string>(), std::move((*message)["args"]));
    // "no answer" matches no expected start, so a hung call fails the child.
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return "no answer";
    auto result = future.get();
    return result ? reply_ok(*result) : reply_error(result.error());
  }
  std::string call_text(const std::string& cmd, const nlohmann::json& args) {
    return page_call(nlohmann::json({{"cmd", cmd}, {"args", args}}).dump());
  }
  const std::filesystem::path& data_folder() const { return folders.app_local_data; }
};

// rfind at position 0 is a prefix test; a case gives only the start of its expected envelope.
bool answered(const std::string& envelope, const std::string& start) { return envelope.rfind(start, 0) == 0; }

#if defined(__SANITIZE_ADDRESS__)
#define VELMORA_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMORA_SANITIZED 1
#endif
#endif

TEST(CallMemoryTest, NoHeavyPageCallRaisesTheHostAbove512MB) {
#ifdef VELMORA_SANITIZED
  GTEST_SKIP() << "the sanitizer's own memory hides the figure";
#endif
  // 16 MiB minus one, so 16777215 bytes.
  const std::size_t body_size = (std::size_t{16} << 20) - 1;  // the largest body fetch_read_body answers
  plugins::testing::LoopbackServer server(
      {{"/models/large", plugins::testing::Reply{200, std::string(body_size, 'x'), std::nullopt, ""}}});
  const std::string url = server.url("/models/large");
  // Message texts are made in place, as one copy, the way the page's arrives.
  auto write_text = [](const ChildHost& host, std::size_t size) {
    // The path is dumped as JSON so that it is quoted and escaped inside the message.
    std::string text = R"({"cmd":"plugin:fs|write_text_file","args":{"path":)" +
                       nlohmann::json((host.data_folder() / "big.txt").string()).dump() + R"(,"data":")";
    // The eight extra bytes cover the closing quote and braces, so the append does not reallocate
    // and the text stays one copy.
    text.reserve(text.size() + size + 8);
    text.append(size, 'x');
    text += R"("}})";
    return text;
  };
  auto select = [](ChildHost& host, const std::string& query) {
    // The database is loaded before each query runs on it.
    host.call_text("plugin:sql|load", {{"db", "sqlite:notes.db"}});
    return host.call_text("plugin:sql|select", {{"db", "sqlite:notes.db"}, {"query", query}});
  };
  struct Case {
    std::string name;
    std::function<std::string(ChildHost&)> call;  // the envelope answered
    std::string answer_start;
  };
  // The first case's answer starts with 120, the byte value of 'x', so the body comes back as a
  // list of bytes. 81 MiB passes the 80 MiB message bound and is refused while parsing. The
  // endless recursive query is stopped at 1000000 rows.
  const std::vector<Case> cases = {
      {"fetch_read_body of a body under the cap",
       [&](ChildHost& host) {
         auto rid = host.call_text("plugin:http|fetch", {{"clientConfig", {{"method", "GET"}, {"url", url}}}});
         auto response = nlohmann::json::parse(host.call_text(
             "plugin:http|fetch_send", {{"rid", nlohmann::json::parse(rid)["value"]}}));
         return host.call_text("plugin:http|fetch_read_body", {{"rid", response["value"]["rid"]}});
       },
       R"({"ok":true,"value":[120,120,)"},
      {"write_text_file of 64 MiB", [&](ChildHost& host) { return host.page_call(write_text(host, 64u << 20)); },
       R"({"ok":true,"value":null})"},
      {"write_text_file beyond the message's bound",
       [&](ChildHost& host) { return host.page_call(write_text(host, 81u << 20)); },
       reply_error("the page message is larger than 80 MiB")},
      {"write_file of a list of 7,000,000 bytes",
       [&](ChildHost& host) {
         std::string text = R"({"cmd":"plugin:fs|write_file","args":{"path":)" +
                            nlohmann::json((host.data_folder() / "big.bin").string()).dump() + R"(,"data":[)";
         // Each element is at most ",255", four characters, so 4 × 7,000,000 bytes hold the list
         // without reallocation.
         text.reserve(text.size() + 4 * 7'000'000 + 8);
         // The first element has no leading comma.
         for (int i = 0; i < 7'000'000; ++i) text += i > 0 ? ",255" : "255";
         return host.page_call(text + "]}}");
       },
       R"({"ok":true,"value":null})"},
      {"select of a blob under the answer's bound",
       [&](ChildHost& host) { return select(host, "SELECT zeroblob(33000000) AS b"); }, R"({"ok":true,"value":[{"b":[0,)"},
      {"select of a blob beyond any bound",
       [&](ChildHost& host) { return select(host, "SELECT zeroblob(100000000) AS b"); },
       R"({"error":"error returned from database: string or blob too big")"},
      {"select of endless rows",
       [&](ChildHost& host) {
         return select(host, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c");
       },
       reply_error("error returned from database: the answer exceeds 1000000 rows")},
  };
  for (const auto& c : cases) {
    // One child per case, so each peak is measured alone and a crash ends only that child.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // A call that is not bounded fails here instead of taking the test machine's memory.
      const rlimit room{kChildAddressSpace, kChildAddressSpace};
      ::setrlimit(RLIMIT_AS, &room);
      bool as_expected = false;
      {
        ChildHost host;
        const auto envelope = c.call(host);
        as_expected = answered(envelope, c.answer_start);
        if (!as_expected) std::fprintf(stderr, "%s answered %.200s\n", c.name.c_str(), envelope.c_str());
      }
      ::_exit(as_expected ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    // wait4 returns the exited child's resource use, including its peak resident size.
    ASSERT_EQ(::wait4(child, &status, 0, &usage), child) << c.name;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << ": not the answer expected";
    EXPECT_LT(usage.ru_maxrss, kMaxPeakKiB) << c.name << ": peak " << usage.ru_maxrss / 1024 << " MiB";
    // Printed for every case, so the figures show even when they pass.
    std::printf("%s: peak %ld MiB\n", c.name.c_str(), usage.ru_maxrss / 1024);
  }
}

}  // namespace
}  // namespace shell
