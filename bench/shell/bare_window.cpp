// The peer of the first-paint figure: a bare WebKitGTK window with a page of
// the same shape as the shell's test page, and nothing else. Prints
// "PAINT <ms since main>" at its first paint, then quits.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

const auto kStarted = std::chrono::steady_clock::now();

constexpr const char* kPage = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>bare</title></head>
<body><main><h1>Velmora</h1><p id="status">loading</p></main>
<script>
document.getElementById('status').textContent = 'ready';
requestAnimationFrame(() => requestAnimationFrame(() => window.webkit.messageHandlers.paint.postMessage(0)));
</script></body></html>)";

void painted(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer loop) {
  const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - kStarted).count();
  std::printf("PAINT %f\n", ms);
  std::fflush(stdout);
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
}

}  // namespace

int main() {
  // The same rendering choice the shell makes on a machine without a GPU.
  std::error_code no_gpu;
  if (!std::filesystem::exists("/dev/dri/renderD128", no_gpu)) ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "paint");
  g_signal_connect(content, "script-message-received::paint", G_CALLBACK(&painted), loop);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1000, 800);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "velmora-bare://page/");
  g_main_loop_run(loop);
  gtk_widget_destroy(window);
  g_main_loop_unref(loop);
  return 0;
}
