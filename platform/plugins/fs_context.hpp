#pragma once
// What the fs plug-in's commands share: the folders and the open-file table,
// and the scope-checked path of an argument.

#include "platform/plugins/app_folders.hpp"
#include "platform/plugins/path_scope.hpp"
#include "platform/plugins/plugin_host.hpp"
#include "platform/plugins/resource_table.hpp"

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <vector>

namespace plugins {

struct FsContext {
  AppFolders folders;
  std::shared_ptr<ResourceTable> resources;
};

// The argument `key` (a path, joined to options.`base_key` when relative),
// made canonical and checked against the call's scopes.
common::Result<std::filesystem::path> fs_path(const commands::CommandCall& call, const FsContext& context,
                                              const char* key, const char* base_key, LastLink last = LastLink::follow);

// An fs command whose handler also receives the context.
using FsHandler = std::function<commands::CommandResult(const commands::CommandCall&, const FsContext&)>;
commands::CommandSpec fs_command(const char* name, const FsContext& context, FsHandler handler);

std::vector<commands::CommandSpec> fs_path_commands(const FsContext& context);
std::vector<commands::CommandSpec> fs_file_commands(const FsContext& context);

// Metadata of a path as the page reads it (stat, lstat, fstat).
nlohmann::json file_info(const struct stat& info);

}  // namespace plugins
