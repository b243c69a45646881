#pragma once
// The application context: Velmora's built-in configuration, compiled in.

#include "common/result.hpp"
#include "platform/shell/app_context.hpp"

namespace app {

// The context constructor: builds the whole context in one pass. The page
// files are referred to in place, never copied or decompressed here.
common::Result<shell::AppContext> generate_context();

// The reverse-domain identifier; the per-user folders are named after it.
inline constexpr const char* kIdentifier = "app.velmora.desktop";

// The product's version: the one in the project() line of CMakeLists.txt.
inline constexpr shell::SemanticVersion kVersion{VELMORA_VERSION_MAJOR, VELMORA_VERSION_MINOR, VELMORA_VERSION_PATCH};

// The URL pattern of the model-download endpoint, the only address the HTTP
// and download plug-ins may reach: the page settings' modelEndpoint (set by
// the build), followed by "*".
inline constexpr const char* kModelDownloadUrl = VELMORA_MODEL_DOWNLOAD_URL;

// The files the executable carries (the page's build output).
const shell::AssetMap& page_assets();

}  // namespace app
