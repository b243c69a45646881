/*
 * Assembles the shipped start-up pieces around a page loaded from a folder. create loads the
 * folder's assets first and returns the failure without building a host. The constructor fills the
 * plug-in settings with the swapped folders and opener and points the context at the loaded asset
 * map. The destructor shuts the task runtime down.
 */
#include "tests/support/test_host/test_host.hpp"

#include "app/context.hpp"
#include "platform/plugins/page_access_rights.hpp"

#include <utility>

namespace test_host {

common::Result<std::unique_ptr<TestHost>> TestHost::create(const Swaps& swaps) {
  auto assets = page_test::FolderAssets::load(swaps.page);
  if (!assets) return assets.failure();
  return std::unique_ptr<TestHost>(new TestHost(swaps, std::move(assets).value()));
}

TestHost::TestHost(const Swaps& swaps, std::unique_ptr<page_test::FolderAssets> assets)
    : settings_(app::page_plugin_settings()),
      assets_(std::move(assets)),
      host_(plugins::page_access_rights(swaps.model_url)),
      context_(app::create_context()) {
  // An empty resources path falls back to the page folder.
  const auto resources = swaps.resources.empty() ? swaps.page : swaps.resources;
  settings_.folders = plugins::user_app_folders(app::kIdentifier, resources);
  // Turning start at login on names a command that does nothing.
  settings_.executable = "/bin/true";
  settings_.open_with_system = swaps.open_with_system;
  context_.assets = &assets_->map();
}

TestHost::~TestHost() { runtime_.shutdown(); }

std::shared_ptr<velmora_lib::recording::RecorderState> TestHost::register_plugins_and_states() {
  return app::register_plugins_and_states(handle_, host_, settings_);
}

}  // namespace test_host
