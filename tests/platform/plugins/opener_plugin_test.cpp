#include "platform/plugins/page_plugins.hpp"
#include "tests/support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// A stand-in xdg-open first on PATH, which writes its argument down a moment
// after it starts.
class FakeXdgOpen {
 public:
  FakeXdgOpen() : saved_path_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    const auto script = folder_ / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nsleep 0.3\nprintf '%s' \"$1\" > \"$(dirname \"$0\")/opened\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    ::setenv("PATH", (folder_.path().string() + ":" + saved_path_).c_str(), 1);
  }
  ~FakeXdgOpen() { ::setenv("PATH", saved_path_.c_str(), 1); }

  std::string opened() const {
    std::ifstream in(folder_ / "opened");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  test_support::TempFolder folder_{"opener"};
  std::string saved_path_;
};

TEST(OpenWithXdg, TheRuntimeOwnsTheWaitForTheChild) {
  FakeXdgOpen xdg_open;
  common::TaskRuntime runtime(1, 1);
  ASSERT_TRUE(plugins::open_with_xdg(runtime, "https://velmora.example/terms"));
  runtime.shutdown();  // returns once the child has ended and been reaped
  EXPECT_EQ(xdg_open.opened(), "https://velmora.example/terms");
}

}  // namespace
