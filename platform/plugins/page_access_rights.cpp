/*
 * Builds the page's fixed access rights: command grants per plug-in, each limited to a window
 * pattern and sometimes also allowed from the asset origin. It also builds the scopes that bound
 * what those commands may reach. grant_all makes one grant per listed command from a GrantSet. The
 * http grants are built by hand so that each carries its own command scope number.
 * page_access_rights fills those numbered scopes and the per-plug-in global scopes. The model
 * download address is the only address the http command scopes and the upload scope allow.
 */
#include "platform/plugins/page_access_rights.hpp"

#include <initializer_list>

namespace plugins {
namespace {

using Names = std::initializer_list<const char*>;

// windows is the window pattern every grant of the set carries; with_asset_origin adds
// kAssetOrigin to each grant's remote origins.
struct GrantSet {
  std::string windows;
  bool with_asset_origin;
};

void grant_all(AccessRights& rights, const GrantSet& set, const char* plugin, Names commands) {
  for (const char* command : commands) {
    // The last field is the command scope number; it stays empty here and is set only by the http
    // grants.
    Grant grant{plugin, command, set.windows, true, {}, std::nullopt};
    if (set.with_asset_origin) grant.remote_origins.push_back(kAssetOrigin);
    rights.grants.push_back(std::move(grant));
  }
}

void grant_set_a(AccessRights& rights) {
  // Set a: the main window, also reachable from the asset origin.
  const GrantSet a{"main", true};
  grant_all(rights, a, "app",
            {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version", "shell_version"});
  grant_all(rights, a, "deep-link", {"get_current"});
  grant_all(rights, a, "event", {"emit", "emit_to", "listen", "unlisten"});
  grant_all(rights, a, "fs",
            {"copy_file",
             "create",
             "exists",
             "fstat",
             "ftruncate",
             "lstat",
             "mkdir",
             "open",
             "read",
             "read_dir",
             "read_file",
             "read_text_file",
             "read_text_file_lines",
             "read_text_file_lines_next",
             "remove",
             "rename",
             "seek",
             "size",
             "stat",
             "truncate",
             "unwatch",
             "watch",
             "write",
             "write_file",
             "write_text_file"});
  // fetch, fetch_cancel, fetch_read_body and fetch_send get command scopes 1 to 4 in that order.
  int scope = 1;
  for (const char* command : {"fetch", "fetch_cancel", "fetch_read_body", "fetch_send"}) {
    rights.grants.push_back(Grant{"http", command, "main", true, {kAssetOrigin}, scope});
    ++scope;
  }
  grant_all(rights, a, "image", {"from_bytes", "from_path", "new", "rgba", "size"});
  grant_all(rights, a, "menu",
            {"append",
             "create_default",
             "get",
             "insert",
             "is_checked",
             "is_enabled",
             "items",
             "new",
             "popup",
             "prepend",
             "remove",
             "remove_at",
             "set_accelerator",
             "set_as_app_menu",
             "set_as_help_menu_for_nsapp",
             "set_as_window_menu",
             "set_as_windows_menu_for_nsapp",
             "set_checked",
             "set_enabled",
             "set_icon",
             "set_text",
             "text"});
  grant_all(rights, a, "opener", {"open_url", "reveal_item_in_dir"});
  grant_all(rights, a, "os", {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"});
  grant_all(rights, a, "path",
            {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"});
  grant_all(rights, a, "resources", {"close"});
  grant_all(rights, a, "sql", {"close", "execute", "load", "select"});
  grant_all(rights, a, "tray",
            {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
             "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"});
  grant_all(rights, a, "upload", {"download", "upload"});
  grant_all(rights, a, "webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"});
  grant_all(rights, a, "window",
            {"start_dragging",
             "internal_toggle_maximize",
             "available_monitors",
             "current_monitor",
             "cursor_position",
             "get_all_windows",
             "inner_position",
             "inner_size",
             "is_always_on_top",
             "is_closable",
             "is_decorated",
             "is_enabled",
             "is_focused",
             "is_fullscreen",
             "is_maximizable",
             "is_maximized",
             "is_minimizable",
             "is_minimized",
             "is_resizable",
             "is_visible",
             "monitor_from_point",
             "outer_position",
             "outer_size",
             "primary_monitor",
             "scale_factor",
             "theme",
             "title"});
}

void grant_sets_b_and_c(AccessRights& rights) {
  // Set b: autostart for the main window only, without the asset origin.
  grant_all(rights, {"main", false}, "autostart", {"disable", "enable", "is_enabled"});
  // Set c: every window through the "*" pattern, without the asset origin; event is granted here
  // as well as in set a.
  const GrantSet c{"*", false};
  grant_all(rights, c, "event", {"emit", "emit_to", "listen", "unlisten"});
  grant_all(rights, c, "store",
            {"allow_save",
             "allow_sync",
             "clear_autosave",
             "deny_save",
             "deny_sync",
             "destroy",
             "get_default_save_strategy",
             "get_save_strategy",
             "get_store_collection_path",
             "get_store_ids",
             "get_store_path",
             "get_store_state",
             "load",
             "patch",
             "save",
             "save_all",
             "save_all_now",
             "save_now",
             "save_some",
             "save_some_now",
             "set_autosave",
             "set_save_strategy",
             "set_store_collection_path",
             "set_store_options",
             "unload"});
}

// Every entry is an allow entry, and the scope's second list is left empty.
commands::Scope allow(std::initializer_list<nlohmann::json> entries) { return commands::Scope{entries, {}}; }

}  // namespace

AccessRights page_access_rights(const std::string& model_download_url) {
  AccessRights rights;
  grant_set_a(rights);
  grant_sets_b_and_c(rights);
  // Scopes 1 to 4 are the numbers grant_set_a gives the http commands, and each allows only the
  // model download address.
  for (int scope = 1; scope <= 4; ++scope) rights.command_scopes[scope] = allow({{{"url", model_download_url}}});
  // The fs entries cover the local data folder itself, everything below it, and anything under the
  // resource folder.
  rights.global_scopes["fs"] = allow({{{"path", "$APPLOCALDATA"}},
                                      {{"path", "$APPLOCALDATA/**"}},
                                      {{"path", "$APPLOCALDATA/**/*"}},
                                      {{"path", "$RESOURCE/**"}}});
  // The opener lists only mail, phone, http and https address patterns.
  rights.global_scopes["opener"] =
      allow({{{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}});
  // The download command reaches only what the HTTP plug-in may reach.
  rights.global_scopes["upload"] = allow({{{"url", model_download_url}}});
  return rights;
}

}  // namespace plugins
