#pragma once
// The shipped start-up for the test hosts: run()'s own plug-ins, shared state
// objects, access rights and context, with only the page and the way the page
// is reached swapped. A host makes its transport (which registers the event
// plug-in, as the window does), then calls register_plugins_and_states.

#include "app/start_up.hpp"
#include "common/result.hpp"
#include "common/task_runtime.hpp"
#include "platform/plugins/page_plugins.hpp"
#include "platform/plugins/plugin_host.hpp"
#include "platform/shell/app_context.hpp"
#include "src/recording/recorder_state.hpp"
#include "tests/support/test_host/folder_assets.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace test_host {

struct Swaps {
  std::filesystem::path page;              // a page build folder, served in place of the embedded page
  std::filesystem::path resources;         // the resource folder; empty: the page folder
  std::string model_url;                   // the address pattern the HTTP and download plug-ins may reach
  plugins::SystemOpener open_with_system;  // empty: the desktop's handler
};

class TestHost {
 public:
  static common::Result<std::unique_ptr<TestHost>> create(const Swaps& swaps);
  ~TestHost();

  common::TaskRuntime& runtime() { return runtime_; }
  commands::AppHandle& handle() { return handle_; }
  plugins::PluginHost& host() { return host_; }
  const shell::AppContext& context() const { return context_; }

  // Start-up's registration, with the swapped folders and opener.
  std::shared_ptr<velmora_lib::recording::RecorderState> register_plugins_and_states();

 private:
  TestHost(const Swaps& swaps, std::unique_ptr<page_test::FolderAssets> assets);

  plugins::PagePluginSettings settings_;
  std::unique_ptr<page_test::FolderAssets> assets_;
  common::TaskRuntime runtime_{4, 8};
  commands::AppHandle handle_{runtime_};
  plugins::PluginHost host_;
  shell::AppContext context_;
};

}  // namespace test_host
