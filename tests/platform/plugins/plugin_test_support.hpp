#pragma once
// A plug-in host with the page's access rights over a throw-away folder tree,
// and a blocking call helper.

#include "platform/plugins/page_access_rights.hpp"
#include "platform/plugins/page_plugins.hpp"
#include "platform/plugins/plugin_host.hpp"
#include "tests/support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

namespace plugins::testing {

struct Answer {
  bool ok;
  nlohmann::json value;  // the success value, or the error text as a string
};

class HostFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    folders.home = root / "home";
    folders.app_local_data = folders.home / ".local/share/app.velmora";
    folders.app_data = folders.app_local_data;
    folders.resource = root / "resources";
    folders.temp = root / "tmp";
    for (const auto& dir : {folders.app_local_data, folders.resource, folders.temp})
      std::filesystem::create_directories(dir);
    PagePluginSettings settings;
    settings.folders = folders;
    settings.version = "2.0.1";
    settings.executable = "/opt/velmora/velmora";
    settings.autostart_dir = root / "autostart";
    settings.open_with_system = [this](const std::string& target) -> common::Status {
      opened.push_back(target);
      return {};
    };
    customize(settings);
    add_page_plugins(host, settings);
  }
  void TearDown() override { runtime.shutdown(); }
  virtual void customize(PagePluginSettings&) {}

  // Dispatches without waiting for the answer.
  std::future<commands::CommandResult> send(const std::string& name, nlohmann::json args,
                                            commands::Caller caller = commands::Caller{"main", true, ""}) {
    auto promise = std::make_shared<std::promise<commands::CommandResult>>();
    commands::Invocation invocation{name, std::move(args),
                                    [promise](commands::CommandResult result) { promise->set_value(result); }};
    EXPECT_TRUE(host.dispatch(invocation, caller, app));
    return promise->get_future();
  }

  Answer call(const std::string& name, nlohmann::json args,
              commands::Caller caller = commands::Caller{"main", true, ""}) {
    auto future = send(name, std::move(args), std::move(caller));
    // Generous: the heaviest calls (a million rows, a statement's whole step
    // budget) take seconds in a sanitizer build on busy cores.
    if (future.wait_for(std::chrono::seconds(90)) != std::future_status::ready) return {false, "no answer"};
    auto result = future.get();
    if (!result) return {false, result.error()};
    return {true, nlohmann::json::parse(result->text)};
  }

  test_support::TempFolder temp{"plugins"};
  std::filesystem::path root = temp.path();
  AppFolders folders;
  std::vector<std::string> opened;
  common::TaskRuntime runtime{2, 2};
  commands::AppHandle app{runtime};
  PluginHost host{page_access_rights("http://127.0.0.1:*/models/*")};
};

}  // namespace plugins::testing
