// The shell as separate processes (run under Xvfb): what survives a restart,
// the single-instance hand-over with its deep link, and the quit hooks.

#include "tests/platform/shell/probe_process.hpp"
#include "tests/support/temp_folder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <csignal>
#include <filesystem>
#include <map>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell_test::ChildProcess;

// Each test gets its own XDG folders under a short temporary root, passed to the probe through
// env, so its stored data, lock and socket are apart from the user's and from other tests'.
class ShellProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME"}) {
      fs::create_directories(root_ / name);
      env_[name] = (root_ / name).string();
    }
  }

  // The probe's path is put first, where execv takes it as both program path and argv[0].
  std::unique_ptr<ChildProcess> probe(std::vector<std::string> args) {
    args.insert(args.begin(), VELMORA_PROBE);
    return std::make_unique<ChildProcess>(args, env_);
  }

  // Starts a probe with --eval, waits for its RESULT and expects exit status 0, since the probe
  // quits after printing RESULT. Gives null JSON when no RESULT arrived.
  nlohmann::json eval(const std::string& body) {
    auto child = probe({"--eval", body});
    auto result = child->wait_for("RESULT", 60s);
    EXPECT_EQ(child->wait_exit(30s), 0);
    return result ? nlohmann::json::parse(*result) : nlohmann::json();
  }

  // Short: the single-instance socket's path must fit a socket address.
  test_support::TempFolder root_{"sp"};
  std::map<std::string, std::string> env_;
};

// Two probe processes one after the other with the same XDG_DATA_HOME: the second reads what the
// first stored.
TEST_F(ShellProcessTest, LocalStorageSurvivesARestart) {
  EXPECT_EQ(eval("velmoraTest.storageSet('velmoraAuth', 'session-1'); return velmoraTest.storageGet('velmoraAuth');"),
            "session-1");
  EXPECT_EQ(eval("return velmoraTest.storageGet('velmoraAuth');"), "session-1");
}

TEST_F(ShellProcessTest, SecondLaunchHandsItsDeepLinkToTheFirstAndExits) {
  auto first = probe({});
  ASSERT_TRUE(first->wait_for("PAINT", 60s)) << "the first instance never painted";
  auto second = probe({"velmora://auth/callback?code=abc"});
  EXPECT_EQ(second->wait_exit(30s), 0);
  // 1 ms suffices because the second process has already exited: anything it printed is already in
  // the pipe, or the pipe is at end of file.
  EXPECT_FALSE(second->wait_for("PAINT", 1ms)) << "the second launch opened a window";
  auto report = first->wait_for("REPORT", 30s);
  ASSERT_TRUE(report);
  const auto event = nlohmann::json::parse(*report);
  EXPECT_EQ(event["event"], "deep-link://new-url");
  EXPECT_EQ(event["payload"], nlohmann::json({"velmora://auth/callback?code=abc"}));
  first->signal(SIGTERM);
  // SIGTERM must still run the quit hooks, seen as the QUIT line.
  EXPECT_TRUE(first->wait_for("QUIT", 30s)) << "the quit hooks did not run on SIGTERM";
  EXPECT_EQ(first->wait_exit(30s), 0);
}

TEST_F(ShellProcessTest, LinkOfTheFirstLaunchReachesThePageOnceItListens) {
  auto first = probe({"velmora://auth/callback?code=first"});
  auto report = first->wait_for("REPORT", 60s);
  ASSERT_TRUE(report);
  EXPECT_EQ(nlohmann::json::parse(*report)["payload"], nlohmann::json({"velmora://auth/callback?code=first"}));
  // SIGINT must end the first instance with status 0, like SIGTERM.
  first->signal(SIGINT);
  EXPECT_EQ(first->wait_exit(30s), 0);
}

TEST_F(ShellProcessTest, LaunchThatCannotReachTheFirstProcessFails) {
  // Another process holds the lock but never answers.
  const auto dir = root_ / "XDG_RUNTIME_DIR" / "app.velmora.desktop";
  fs::create_directories(dir);
  const int lock = ::open((dir / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // This test process holds the lock without blocking while no one listens on the instance socket,
  // so the launch can neither become primary nor forward its link and main returns 101.
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  auto launch = probe({"velmora://auth/callback?code=abc"});
  EXPECT_EQ(launch->wait_exit(60s), 101);
  EXPECT_FALSE(launch->wait_for("PAINT", 1ms));
  ::close(lock);
}

}  // namespace
