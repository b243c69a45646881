/*
 * Builds a GTK top-level window around one WebViewPage and maps the window plug-in's commands onto
 * it. The constructor applies theme, title, default and minimum size and icon, then creates the
 * page and connects two handlers. A close request only calls the owner's on_close callback, and
 * each single primary-button press on the web view is recorded so that a later start_dragging can
 * begin a move drag from it. open loads the page and shows the widgets, and the destructor
 * disconnects the handlers before it tears the window down.
 */
#include "platform/shell/window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace shell {

struct Window::Handlers {
  static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<Window*>(self);
    if (window->on_close_) window->on_close_();
    return TRUE;  // the owner decides when the window goes
  }

  static gboolean button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* window = static_cast<Window*>(self);
    // Only single presses of button 1 are kept; double clicks and other buttons leave the last
    // recorded press as it was.
    if (event->type == GDK_BUTTON_PRESS && event->button == 1) {
      window->press_button_ = static_cast<int>(event->button);
      window->press_x_ = static_cast<int>(event->x_root);
      window->press_y_ = static_cast<int>(event->y_root);
      window->press_time_ = event->time;
    }
    // Returning FALSE lets the web view still receive the press, so the page sees the click that
    // asks for the drag.
    return FALSE;
  }
};

Window::Window(Bridge& bridge, const AppContext& context, const WindowConfig& config, WebViewOptions options)
    : config_(config) {
  if (config.theme != Theme::system) {
    // Setting the property reloads the theme even when the value is unchanged,
    // a second theme load before the first frame.
    GtkSettings* settings = gtk_settings_get_default();
    const gboolean dark = config.theme == Theme::dark;
    gboolean current = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &current, nullptr);
    if (current != dark) g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
  }
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // This sinks the floating reference, so the Window holds its own reference until the
  // destructor's final unref.
  g_object_ref_sink(window_);
  auto* gtk_win = GTK_WINDOW(window_);
  gtk_window_set_title(gtk_win, config.title.c_str());
  gtk_window_set_default_size(gtk_win, config.width, config.height);
  if (config.min_width > 0 || config.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(gtk_win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  const auto& icon = context.default_icon;
  // The icon is used only when its data is exactly width x height x 4 RGBA bytes; for example, 32
  // x 32 needs 4096 bytes, and a zero width skips the icon.
  if (icon.width > 0 && icon.rgba.size() == static_cast<std::size_t>(icon.width * icon.height * 4)) {
    // The static bytes wrap the context's buffer without copying it, so the pixbuf reads that
    // buffer directly.
    GBytes* bytes = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
    gtk_window_set_icon(gtk_win, pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(bytes);
  }
  // The page keeps the same WindowConfig reference as config_, so the config has to stay valid for
  // the window's lifetime.
  page_ = std::make_unique<WebViewPage>(bridge, context, config, std::move(options));
  gtk_container_add(GTK_CONTAINER(window_), page_->widget());
  g_signal_connect(window_, "delete-event", G_CALLBACK(&Handlers::delete_event), this);
  g_signal_connect(page_->widget(), "button-press-event", G_CALLBACK(&Handlers::button_press), this);
}

Window::~Window() {
  // Both handlers carry this pointer, so they are disconnected before teardown begins.
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(page_->widget(), this);
  gtk_widget_destroy(window_);
  page_.reset();
  g_object_unref(window_);
}

GtkWindow* Window::gtk_window() const { return GTK_WINDOW(window_); }

void Window::open() {
  page_->load();
  gtk_widget_show_all(window_);
}

void Window::show() { gtk_widget_show(window_); }

void Window::set_focus() { gtk_window_present(GTK_WINDOW(window_)); }

void Window::unminimize() { gtk_window_deiconify(GTK_WINDOW(window_)); }

void Window::start_dragging() {
  // Button 0 means no primary press has been recorded yet, so there is no point to drag from.
  if (press_button_ == 0) return;
  gtk_window_begin_move_drag(GTK_WINDOW(window_), press_button_, press_x_, press_y_, press_time_);
}

void Window::toggle_maximize() {
  if (gtk_window_is_maximized(GTK_WINDOW(window_)))
    gtk_window_unmaximize(GTK_WINDOW(window_));
  else
    gtk_window_maximize(GTK_WINDOW(window_));
}

std::vector<commands::CommandSpec> window_commands(std::function<Window*(const std::string& label)> find) {
  // on_window turns a Window member function into a command handler. The handler looks up the
  // caller's window by label, fails with "Window <label> not found" when find returns null, and
  // otherwise runs the action and returns JSON null.
  auto on_window = [find](void (Window::*action)()) {
    return [find, action](const commands::CommandCall& call) -> commands::CommandResult {
      Window* window = find(call.access.caller.window_label);
      if (window == nullptr) return common::fail("Window " + call.access.caller.window_label + " not found");
      (window->*action)();
      return common::json_null();
    };
  };
  return {plugins::plugin_command("window", "start_dragging", commands::CommandKind::at_once,
                                  on_window(&Window::start_dragging)),
          plugins::plugin_command("window", "internal_toggle_maximize", commands::CommandKind::at_once,
                                  on_window(&Window::toggle_maximize))};
}

}  // namespace shell
