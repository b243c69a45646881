#pragma once
// The page-side plug-ins that this shell implements itself: sql, fs, path,
// http, upload (download), opener, os, autostart, store and app (name, version),
// plus "not supported" answers for granted commands that the page never uses. The shell adds its
// own window, event and deep-link commands to the same host.
//
// Argument shapes (JSON objects):
//   path:  resolve_directory {directory: number|name, path?}, join/resolve {paths: [..]},
//          basename {path, ext?}, dirname/extname/normalize/is_absolute {path}
//   fs:    every command takes {path, options?: {baseDir?: number|name, recursive?: bool}};
//          write_text_file {path, data: string}, write_file {path, data: [bytes]},
//          rename {oldPath, newPath, options?: {oldPathBaseDir? | fromPathBaseDir?,
//                                              newPathBaseDir? | toPathBaseDir?}},
//          copy_file {fromPath, toPath, options?: {fromPathBaseDir?, toPathBaseDir?}};
//          read_text_file answers a string, read_file a list of bytes; exists a boolean;
//          create/open answer a resource id, closed by plugin:resources|close {rid};
//          watch and unwatch are not supported
//   sql:   load {db: "sqlite:notes.db"}, execute/select {db, query, values: [..]}, close {db?}
//   http:  fetch {clientConfig: {method, url, headers: [[name, value]..], data?}} -> rid;
//          fetch_send {rid} -> {status, statusText, headers, url, rid};
//          fetch_read_body {rid} -> [bytes]; fetch_cancel {rid}
//   upload: download {url, filePath, headers?, onProgress: channel}; progress messages
//          {progress: bytes since the last message, total: full size or 0}
//   opener: open_url {url}, reveal_item_in_dir {path}
//   autostart: enable, disable, is_enabled
//   store: load/get_store_state/save/save_now/allow_save/deny_save/unload/destroy/get_store_path {id},
//          patch {id, state: object}, save_some/save_some_now {ids: [..]}, save_all/save_all_now,
//          get_store_ids, get_store_collection_path, set_store_collection_path {path}
//   app:   name, version

#include "common/result.hpp"
#include "common/task_runtime.hpp"
#include "platform/plugins/app_folders.hpp"
#include "platform/plugins/plugin_host.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plugins {

class ResourceTable;

// Hands a URL or a folder to the desktop (xdg-open); replaced in tests.
using SystemOpener = std::function<common::Status(const std::string& target)>;

struct PagePluginSettings {
  AppFolders folders;
  std::string product_name = "Velmora";
  std::string version;
  // Command line of the autostart entry (the executable's path).
  std::string executable;
  // Folder of XDG autostart entries; empty: $XDG_CONFIG_HOME/autostart.
  std::filesystem::path autostart_dir;
  SystemOpener open_with_system;  // empty: xdg-open
};

// The page-side plug-ins in the two groups between which start-up registers
// its shared state objects; both share one table of open resources.
class PagePlugins {
 public:
  explicit PagePlugins(PagePluginSettings settings);
  // The HTTP client and the download plug-in.
  void add_http_and_download(PluginHost& host) const;
  // Every other page-side plug-in command of this shell.
  void add_others(PluginHost& host) const;

 private:
  PagePluginSettings settings_;
  std::shared_ptr<ResourceTable> resources_;
};

// Adds every page-side plug-in command of this shell to `host`.
void add_page_plugins(PluginHost& host, const PagePluginSettings& settings);

std::vector<commands::CommandSpec> path_plugin(const AppFolders& folders);
std::vector<commands::CommandSpec> sql_plugin(const AppFolders& folders);
std::vector<commands::CommandSpec> http_plugin(std::shared_ptr<ResourceTable> resources);
std::vector<commands::CommandSpec> download_plugin(const AppFolders& folders);
std::vector<commands::CommandSpec> opener_plugin(const AppFolders& folders, SystemOpener open);
std::vector<commands::CommandSpec> os_plugin();
std::vector<commands::CommandSpec> autostart_plugin(const PagePluginSettings& settings);
std::vector<commands::CommandSpec> store_plugin(const AppFolders& folders);

// Runs xdg-open with the target as its one argument, without a shell; the
// child is reaped on the runtime's blocking pool.
common::Status open_with_xdg(common::TaskRuntime& runtime, const std::string& target);

}  // namespace plugins
