#pragma once
// The window's web view on WebKitGTK: serves the page's own scheme from the
// AssetMap (secure, CORS-enabled, with the page's content-security policy)
// and the asset protocol, carries the bridge (script-message handler with
// replies, a per-run token known only to the top frame's bridge script),
// grants audio-only capture to the page's own origin and denies every other
// capture, keeps top-level navigation on the page's origin, and hands
// http(s)/mailto/tel links that the user opens in a new window to the system.

#include "platform/shell/app_context.hpp"
#include "platform/shell/bridge.hpp"

#include <filesystem>
#include <functional>
#include <string>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _GtkWidget GtkWidget;

namespace shell {

struct WebViewOptions {
  std::filesystem::path data_dir;  // the web view's storage (localStorage and the like)
  std::filesystem::path cache_dir;
  std::filesystem::path asset_scope;                          // the asset protocol's folder
  bool mock_capture_devices = false;                          // WebKit's built-in test microphone
  std::function<void(const std::string& uri)> open_external;  // the system's handler of a link
  std::filesystem::path web_process_dir;                      // the web process extension's folder, if any
};

class WebViewPage : public PageSink {
 public:
  WebViewPage(Bridge& bridge, const AppContext& context, const WindowConfig& window, WebViewOptions options);
  ~WebViewPage() override;
  WebViewPage(const WebViewPage&) = delete;
  WebViewPage& operator=(const WebViewPage&) = delete;

  GtkWidget* widget() const;
  WebKitWebView* view() const { return view_; }

  // Loads the window's page.
  void load();

  void deliver(const std::string& envelope) override;

  // The caller that the page now shown in the view is.
  commands::Caller caller() const;

 private:
  struct Handlers;
  friend struct Handlers;

  Bridge& bridge_;
  const AppContext& context_;
  const WindowConfig& window_;
  WebViewOptions options_;
  std::string token_;
  std::string csp_;
  WebKitWebContext* web_context_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

// "scheme://host[:port]" of a URI, or the URI itself when it has no authority.
std::string uri_origin(const std::string& uri);

// True for links that the system's handlers open: http, https, mailto, tel.
bool is_external_link(const std::string& uri);

// What the window does with a navigation: the page's own origin (and
// about:blank frames) stay; a primary-button click without Alt/Meta/Super on
// an http(s)/mailto/tel link that would open a new window (target "_blank",
// or Ctrl/Shift held) goes to the system's handler; anything else is refused.
enum class NavigationDecision { allow, refuse, open_externally };
struct NavigationAction {
  std::string uri;
  bool new_window = false;
  unsigned mouse_button = 0;  // 1 = primary, 0 = not a click
  bool ctrl_or_shift = false;
  bool alt_or_meta = false;
};
NavigationDecision decide_navigation(const NavigationAction& action);

}  // namespace shell
