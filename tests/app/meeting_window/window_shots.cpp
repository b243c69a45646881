/*
 * Serves the "velmoraShot" script messages a driving page posts. attach registers the handler on
 * the view's content manager and connects message with the GTK window as its data. message parses
 * the posted value as JSON and either resizes the window and answers at once, or starts an
 * asynchronous snapshot of the visible region. For a snapshot, the reply and JS context wait in a
 * PendingSnapshot until snapshot_taken writes the PNG and answers. Each request gets one answer:
 * null on success, or a text naming the failure.
 */
#include "tests/app/meeting_window/window_shots.hpp"

#include <webkit2/webkit2.h>
#include <nlohmann/json.hpp>

#include <string>

namespace window_shots {
namespace {

// Carries what snapshot_taken needs after message has returned; reply and js each hold an extra
// reference taken in message, and snapshot_taken drops both and deletes the struct.
struct PendingSnapshot {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  std::string path;
};

// An empty failure text means success and answers JS null; any other text goes back as a string.
void answer(WebKitScriptMessageReply* reply, JSCContext* js, const std::string& failure) {
  JSCValue* value = failure.empty() ? jsc_value_new_null(js) : jsc_value_new_string(js, failure.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

void snapshot_taken(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<PendingSnapshot*>(data);
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  std::string failure;
  // A null surface means failure, but error may still be null, hence the "no image" fallback.
  if (surface == nullptr) {
    failure = std::string("snapshot failed: ") + (error ? error->message : "no image");
    g_clear_error(&error);
  } else {
    if (cairo_surface_write_to_png(surface, pending->path.c_str()) != CAIRO_STATUS_SUCCESS)
      failure = "writing " + pending->path + " failed";
    cairo_surface_destroy(surface);
  }
  // Answer before dropping the extra references, while reply and js are still alive.
  answer(pending->reply, pending->js, failure);
  webkit_script_message_reply_unref(pending->reply);
  g_object_unref(pending->js);
  delete pending;
}

// Returns TRUE on every path; the reply is answered either here or later by snapshot_taken.
gboolean message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* window = static_cast<GtkWindow*>(data);
  JSCContext* js = jsc_value_get_context(value);
  char* text = jsc_value_to_json(value, 0);
  // Parsing without exceptions turns bad or empty text into a discarded value that is not an
  // object, so it ends at "unknown request"; postMessage("hi") does too, since a string is not an
  // object.
  const auto request = nlohmann::json::parse(text ? text : "", nullptr, false);
  g_free(text);
  // A missing key gives null; {resize:[600,400]} passes, while {resize:[600.5,400]} fails the
  // integer test and falls through.
  const auto size = request.is_object() ? request.value("resize", nlohmann::json()) : nlohmann::json();
  if (size.is_array() && size.size() == 2 && size[0].is_number_integer() && size[1].is_number_integer()) {
    gtk_window_resize(window, size[0].get<int>(), size[1].get<int>());
    // Answers as soon as the resize is requested, not once the window has taken the new size.
    answer(reply, js, "");
    return TRUE;
  }
  if (request.is_object() && request.contains("snapshot") && request["snapshot"].is_string()) {
    webkit_script_message_reply_ref(reply);
    auto* pending = new PendingSnapshot{reply, JSC_CONTEXT(g_object_ref(js)), request["snapshot"].get<std::string>()};
    // The view is found as the window's child rather than kept from attach.
    auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window)));
    webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                 &snapshot_taken, pending);
    return TRUE;
  }
  answer(reply, js, "unknown request");
  return TRUE;
}

}  // namespace

void attach(GtkWindow* window, WebKitWebView* view) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "velmoraShot", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::velmoraShot", G_CALLBACK(&message), window);
}

}  // namespace window_shots
