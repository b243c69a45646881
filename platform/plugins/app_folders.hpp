#pragma once
// The application's folders, as the page names them ("AppLocalData",
// "Resource", ...) in base-directory arguments and as scope variables
// ("$APPLOCALDATA", "$RESOURCE", ...).

#include "common/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace plugins {

struct AppFolders {
  std::filesystem::path home;
  std::filesystem::path data;    // $XDG_DATA_HOME
  std::filesystem::path config;  // $XDG_CONFIG_HOME
  std::filesystem::path cache;   // $XDG_CACHE_HOME
  std::filesystem::path temp;
  std::filesystem::path app_local_data;  // the application's local data folder
  std::filesystem::path app_data;
  std::filesystem::path app_config;
  std::filesystem::path app_cache;
  std::filesystem::path app_log;
  std::filesystem::path resource;  // the application's resource folder
  std::filesystem::path executable_dir;
};

// The XDG folders of the current user for the application `identifier`;
// `resource` is the folder of the files shipped with the executable.
AppFolders user_app_folders(const std::string& identifier, const std::filesystem::path& resource);

// Base directory of an argument: a number of the page's directory list
// (1 Audio ... 23 Template) or its name ("AppLocalData"). Unknown or unset
// directories fail.
common::Result<std::filesystem::path> base_directory(const AppFolders& folders, const nlohmann::json& directory);

// Replaces a leading "$APPLOCALDATA", "$RESOURCE", ... of a scope pattern with
// the folder (its real path when it exists); nullopt for an unknown variable.
std::optional<std::string> expand_scope_variable(const AppFolders& folders, const std::string& pattern);

}  // namespace plugins
