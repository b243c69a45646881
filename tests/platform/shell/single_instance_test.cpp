// Single instance without a window: who holds the lock, and the launch
// message between the two processes.

#include "platform/shell/single_instance.hpp"
#include "tests/support/temp_folder.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Two instances over the same folder in one process: the first takes the lock and listens, the
// second only forwards its launch.
TEST(SingleInstanceTest, SecondHolderIsNotPrimaryAndItsLaunchReachesTheFirst) {
  const test_support::TempFolder temp("instance-test");
  const auto dir = temp / "instance";
  shell::SingleInstance first(dir);
  ASSERT_TRUE(first.primary());
  // The instance folder is created with owner-only permissions (0700).
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
  std::optional<shell::Launch> received;
  ASSERT_TRUE(first.listen([&](const shell::Launch& launch) { received = launch; }));

  shell::SingleInstance second(dir);
  EXPECT_FALSE(second.primary());
  common::Status sent = common::fail("not sent");
  // forward runs on its own thread so the main thread stays free to pump the GLib default context,
  // where the first instance's listener receives the launch.
  std::thread sender([&] { sent = second.forward({{"velmora://auth/callback?code=abc", "--x"}, "/home/u"}); });
  // At most 500 rounds of one non-blocking iteration and a 5 ms sleep, about 2.5 s, stopping once
  // the launch arrived.
  for (int i = 0; i < 500 && !received; ++i)
    g_main_context_iteration(nullptr, FALSE), std::this_thread::sleep_for(std::chrono::milliseconds(5));
  sender.join();
  EXPECT_TRUE(sent) << (sent ? "" : sent.error());
  ASSERT_TRUE(received);
  EXPECT_EQ(received->arguments, (std::vector<std::string>{"velmora://auth/callback?code=abc", "--x"}));
  EXPECT_EQ(received->working_dir, "/home/u");
}

TEST(SingleInstanceTest, LaunchMessagesRoundTripAndRejectMalformedText) {
  const shell::Launch launch{{"a b", "ü", "\"quoted\""}, "/tmp/x y"};
  auto line = shell::encode_launch(launch);
  // The encoded launch is one line ending in a newline, which is removed before decoding.
  ASSERT_EQ(line.back(), '\n');
  line.pop_back();
  auto decoded = shell::decode_launch(line);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->arguments, launch.arguments);
  EXPECT_EQ(decoded->working_dir, launch.working_dir);
  // Refused: empty text, a non-object, a non-string argument, a missing cwd, and text that is not
  // JSON.
  for (const char* bad : {"", "[]", "{\"args\":[1],\"cwd\":\"/\"}", "{\"args\":[]}", "not json"})
    EXPECT_FALSE(shell::decode_launch(bad)) << bad;
}

}  // namespace
