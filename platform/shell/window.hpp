#pragma once
// One top-level window of the application on GTK 3, holding its web view:
// title, size at creation, minimum size, icon and theme from its
// configuration; the requests a second launch sends it (show, focus,
// unminimise); and the window plug-in's commands that the page's drag regions
// use (start_dragging, internal_toggle_maximize).

#include "platform/shell/app_context.hpp"
#include "platform/shell/web_view.hpp"

#include <functional>
#include <memory>
#include <string>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace shell {

class Window {
 public:
  Window(Bridge& bridge, const AppContext& context, const WindowConfig& config, WebViewOptions options);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return config_.label; }
  GtkWindow* gtk_window() const;
  WebViewPage& page() { return *page_; }

  // Shows the window and loads its page.
  void open();

  // The user closed the window.
  void on_close(std::function<void()> handler) { on_close_ = std::move(handler); }

  void show();
  void set_focus();
  void unminimize();
  void start_dragging();
  void toggle_maximize();

 private:
  struct Handlers;
  friend struct Handlers;

  const WindowConfig& config_;
  GtkWidget* window_ = nullptr;
  std::unique_ptr<WebViewPage> page_;
  std::function<void()> on_close_;
  // The latest primary-button press in the web view, where a drag starts from.
  int press_button_ = 0;
  int press_x_ = 0;
  int press_y_ = 0;
  unsigned press_time_ = 0;
};

// plugin:window|start_dragging and plugin:window|internal_toggle_maximize for
// the window labelled as the caller; they run on the window event loop.
std::vector<commands::CommandSpec> window_commands(std::function<Window*(const std::string& label)> find);

}  // namespace shell
