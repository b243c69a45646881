#pragma once
// The page's access rights: which plug-in commands the window "main" and its
// pages may call, and the scopes those commands apply.

#include "platform/plugins/plugin_host.hpp"

#include <string>

namespace plugins {

// `model_download_url`: the URL glob of the model-download endpoint, the only
// address the HTTP plug-in (and the download command) may reach, e.g.
// "https://models.example.org/velmora/*".
AccessRights page_access_rights(const std::string& model_download_url);

// The origin of the asset protocol's pages.
inline constexpr const char* kAssetOrigin = "asset://localhost";

}  // namespace plugins
