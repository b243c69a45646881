/*
 * Builds the page-side plug-in commands and registers them on a PluginHost. A PagePlugins object
 * copies the settings and creates one ResourceTable. The http plug-in, the fs commands and
 * resources close all share that table, so an id handed out by one can be closed through the
 * other. add_page_plugins registers the http and download group first, then the rest. Callers may
 * also call the two halves separately, with other registrations in between.
 */
#include "platform/plugins/page_plugins.hpp"

#include "platform/plugins/fs_context.hpp"
#include "platform/plugins/plugin_args.hpp"

#include <memory>
#include <utility>

namespace plugins {
namespace {

using commands::CommandKind;
using commands::CommandResult;

// Reads "rid" as a whole number of at least zero; if it is missing, negative or not an integer,
// the call fails as missing. An id the table refuses fails with the JSON text of rid, e.g.
// "resource id 7 is invalid". Success answers JSON null.
commands::CommandSpec resources_close(std::shared_ptr<ResourceTable> resources) {
  return plugin_command("resources", "close", CommandKind::at_once,
                        [resources](const commands::CommandCall& call) -> CommandResult {
                          auto rid = optional_arg(call.args, "rid");
                          auto id = rid ? count_value(*rid) : std::nullopt;
                          if (!id) return common::fail("missing required key rid");
                          if (!resources->close(*id)) return common::fail("resource id " + rid->dump() + " is invalid");
                          return common::json_null();
                        });
}

// The application's name and version, as the page may show them.
std::vector<commands::CommandSpec> app_plugin(const PagePluginSettings& settings) {
  // Each command keeps its own copy of the value, taken at registration.
  auto fixed = [](const char* command, const std::string& value) {
    return plugin_command("app", command, CommandKind::at_once, [value](const commands::CommandCall&) -> CommandResult {
      return common::json_string(value);
    });
  };
  return {fixed("name", settings.product_name), fixed("version", settings.version)};
}

}  // namespace

PagePlugins::PagePlugins(PagePluginSettings settings)
    : settings_(std::move(settings)), resources_(std::make_shared<ResourceTable>()) {}

void PagePlugins::add_http_and_download(PluginHost& host) const {
  host.add(http_plugin(resources_));
  host.add(download_plugin(settings_.folders));
}

void PagePlugins::add_others(PluginHost& host) const {
  // In start-up's order (the shell adds the single-instance and deep-link
  // plug-ins itself), then this shell's core commands.
  host.add(sql_plugin(settings_.folders));
  // Both fs groups get the same context, so files they open land in the table shared with http and
  // resources close.
  const FsContext fs{settings_.folders, resources_};
  host.add(fs_path_commands(fs));
  host.add(fs_file_commands(fs));
  host.add(autostart_plugin(settings_));
  host.add(os_plugin());
  host.add(store_plugin(settings_.folders));
  host.add(opener_plugin(settings_.folders, settings_.open_with_system));
  host.add(path_plugin(settings_.folders));
  host.add(app_plugin(settings_));
  host.add(resources_close(resources_));
}

void add_page_plugins(PluginHost& host, const PagePluginSettings& settings) {
  const PagePlugins plugins(settings);
  plugins.add_http_and_download(host);
  plugins.add_others(host);
}

}  // namespace plugins
