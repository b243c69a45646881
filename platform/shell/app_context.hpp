#pragma once
// AppContext: everything the shell needs to know about the application before
// it starts. Built once by the application's context constructor and never
// changed afterwards.

#include "platform/plugins/plugin_host.hpp"
#include "platform/shell/asset_map.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace shell {

struct SemanticVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;
  std::string text() const { return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch); }
};

struct PackageInfo {
  std::string product_name;
  SemanticVersion version;
  std::string identifier;  // reverse-domain; names the per-user folders
};

enum class Theme { system, light, dark };

struct WindowConfig {
  std::string label;
  std::string page;  // a key of the page files without its "/", e.g. "index.html"
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  Theme theme = Theme::system;
  // Title-bar overlay, hidden title and traffic-light position exist only on
  // macOS: the window keeps the system's own title bar here.
};

struct SecurityConfig {
  bool content_security_policy = true;  // the page's scripts only from the page itself
  bool asset_protocol = true;           // local files below the application's local data folder
};

// 32 by 32 pixels, 8-bit RGBA, row by row.
struct WindowIcon {
  int width = 0;
  int height = 0;
  std::span<const unsigned char> rgba;
};

struct AppContext {
  PackageInfo package;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  std::vector<std::string> deep_link_schemes;  // plug-in settings: deep-link > desktop > schemes
  WindowIcon default_icon;
  plugins::AccessRights access;
  const AssetMap* assets = nullptr;
};

}  // namespace shell
