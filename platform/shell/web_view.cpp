/*
 * Wraps one WebKitGTK view for a window. It registers handlers for the page scheme and the asset
 * scheme, and injects the bridge script carrying a random per-page token. Script messages that
 * present that token go to the Bridge, and answers return through each message's reply object.
 * Navigation and permission requests pass through small decision functions, so only the page's own
 * origin loads in place. SchemeResponse answers are turned into GIO streams and libsoup headers by
 * finish.
 */
#include "platform/shell/web_view.hpp"

#include "common/random_token.hpp"
#include "platform/shell/asset_protocol.hpp"
#include "platform/shell/bridge_script.hpp"
#include "platform/shell/page_message.hpp"
#include "platform/shell/page_scheme.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <strings.h>
#include <cstdio>

namespace shell {
namespace {

// Compares only as many characters as the prefix has, ignoring ASCII case; a shorter text fails
// because its terminating zero differs.
bool starts_with_ci(const std::string& text, const char* prefix) {
  return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

GInputStream* stream_for(const SchemeResponse& response, gint64& length) {
  // Starts as the declared length and is lowered below when a bounded range reads short.
  length = static_cast<gint64>(response.content_length());
  if (!response.file) {
    // g_bytes_new copies the body, so the stream does not depend on the response outliving it.
    GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    return stream;
  }
  const FileSlice& slice = *response.file;
  GFile* file = g_file_new_for_path(slice.path.c_str());
  GFileInputStream* in = g_file_read(file, nullptr, nullptr);
  g_object_unref(file);
  if (in == nullptr) return nullptr;
  // Offset 0 skips the seek. A failed seek gives no stream, which finish reports as not found.
  if (slice.offset > 0 &&
      !g_seekable_seek(G_SEEKABLE(in), static_cast<goffset>(slice.offset), G_SEEK_SET, nullptr, nullptr)) {
    g_object_unref(in);
    return nullptr;
  }
  // An empty slice gives an empty memory stream whether or not it runs to the end; otherwise an
  // open-ended slice streams the rest of the file directly.
  if (slice.to_end || slice.length == 0) {
    if (slice.length == 0) {
      g_object_unref(in);
      return g_memory_input_stream_new();
    }
    return G_INPUT_STREAM(in);
  }
  // A bounded range (capped by serve_asset) is read here so the stream ends where the range does.
  gsize read = 0;
  // Example: offset 1000 and length 4096 read at most 4096 bytes from byte 1000. A file that ends
  // sooner yields fewer, and the reported length follows.
  std::string buffer(slice.length, '\0');
  const gboolean ok =
      g_input_stream_read_all(G_INPUT_STREAM(in), buffer.data(), buffer.size(), &read, nullptr, nullptr);
  g_object_unref(in);
  if (!ok) return nullptr;
  buffer.resize(read);
  length = static_cast<gint64>(read);
  GBytes* bytes = g_bytes_new(buffer.data(), buffer.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  return stream;
}

void finish(WebKitURISchemeRequest* request, const SchemeResponse& response) {
  gint64 length = 0;
  GInputStream* stream = stream_for(response, length);
  if (stream == nullptr) {
    // Any stream failure, whether open, seek or read, reaches WebKit as a not-found error rather
    // than as a status response.
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), response.reason.c_str());
  webkit_uri_scheme_response_set_content_type(answer, response.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // These headers replace the response's own: the type and length go in them too.
  soup_message_headers_set_content_type(headers, response.content_type.c_str(), nullptr);
  soup_message_headers_set_content_length(headers, length);
  for (const auto& [key, value] : response.headers) soup_message_headers_append(headers, key.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(answer, headers);
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
  g_object_unref(stream);
}

std::string request_method(WebKitURISchemeRequest* request) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // A request without a method is treated as GET.
  return method ? method : "GET";
}

}  // namespace

std::string uri_origin(const std::string& uri) {
  const auto colon = uri.find("://");
  if (colon == std::string::npos) return uri;
  const auto end = uri.find_first_of("/?#", colon + 3);
  return uri.substr(0, end);
}

bool is_external_link(const std::string& uri) {
  return starts_with_ci(uri, "http://") || starts_with_ci(uri, "https://") || starts_with_ci(uri, "mailto:") ||
         starts_with_ci(uri, "tel:");
}

NavigationDecision decide_navigation(const NavigationAction& action) {
  // The page origin and the two about: documents count as the page's own. Even for them, a new
  // window or a Ctrl/Shift click is never allowed in place.
  const bool own = uri_origin(action.uri) == kPageOrigin || action.uri == "about:blank" || action.uri == "about:srcdoc";
  if (!action.new_window && !action.ctrl_or_shift && own) return NavigationDecision::allow;
  const bool opens_window = action.new_window || action.ctrl_or_shift;
  // Only a new-window open by left click (button 1) with no Alt, Meta or Super held hands an http,
  // https, mailto or tel link to the system. Everything else is refused.
  if (opens_window && action.mouse_button == 1 && !action.alt_or_meta && is_external_link(action.uri))
    return NavigationDecision::open_externally;
  return NavigationDecision::refuse;
}

struct WebViewPage::Handlers {
  static void page_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* page = static_cast<WebViewPage*>(self);
    const char* path = webkit_uri_scheme_request_get_path(request);
    // A missing path is served as "/".
    finish(request, serve_page(*page->context_.assets, path ? path : "/", request_method(request), page->csp_));
  }

  static void asset_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* page = static_cast<WebViewPage*>(self);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::string_view url_path = path ? path : "";
    // The leading slash is dropped before the path goes to serve_asset.
    if (!url_path.empty() && url_path.front() == '/') url_path.remove_prefix(1);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* range = headers ? soup_message_headers_get_one(headers, "Range") : nullptr;
    const std::string method = request_method(request);
    AssetRequest asset{url_path, method, range ? std::optional<std::string_view>(range) : std::nullopt, kPageOrigin};
    // With the asset protocol disabled, every asset request gets 403.
    if (!page->context_.security.asset_protocol) {
      finish(request, text_response(403, "Forbidden", "forbidden"));
      return;
    }
    finish(request, serve_asset(asset, page->options_.asset_scope));
  }

  static gboolean message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self) {
    auto* page = static_cast<WebViewPage*>(self);
    char* text = jsc_value_to_string(value);
    // The JS value is parsed as text within the size bounds. A missing string becomes empty text,
    // which does not parse to an object and is refused below.
    auto parsed = parse_page_message(text ? text : "");
    g_free(text);
    // The context and reply are referenced so they can be answered after this handler returns.
    // answer drops both references, so it must run exactly once.
    JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    webkit_script_message_reply_ref(reply);
    auto answer = [js, reply](const std::string& envelope) {
      JSCValue* result = jsc_value_new_string(js, envelope.c_str());
      webkit_script_message_reply_return_value(reply, result);
      g_object_unref(result);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    };
    if (!parsed) {
      answer(reply_error(parsed.error()));
      return TRUE;
    }
    auto& message = *parsed;
    const bool well_formed = message.is_object() && message.contains("cmd") && message["cmd"].is_string();
    const std::string name = well_formed ? message["cmd"].get<std::string>() : std::string();
    // The token appears only in the top frame's injected script. A message without the matching
    // token is refused before the bridge sees the command name.
    if (!well_formed || !message.contains("token") || message["token"] != page->token_) {
      answer(reply_error("Command " + name + " not allowed from this frame"));
      return TRUE;
    }
    // Moved, not copied: the bridge checks the depth, and a copy would recurse first.
    nlohmann::json args = message.contains("args") ? std::move(message["args"]) : nlohmann::json::object();
    // Returning TRUE keeps the reply pending until the bridge calls answer, which may happen
    // later.
    page->bridge_.invoke(name, std::move(args), InvokeSource{page->caller(), true}, answer);
    return TRUE;
  }

  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer self) {
    // Other decision types, such as responses, are left to WebKit's default by returning FALSE.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    auto* page = static_cast<WebViewPage*>(self);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const guint modifiers = webkit_navigation_action_get_modifiers(action);
    NavigationAction navigation{webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)),
                                type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
                                webkit_navigation_action_get_mouse_button(action),
                                (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0,
                                (modifiers & (GDK_MOD1_MASK | GDK_META_MASK | GDK_SUPER_MASK)) != 0};
    const auto verdict = decide_navigation(navigation);
    if (verdict == NavigationDecision::allow) return FALSE;
    // Refused and external navigations are both ignored in the view. The external opener is
    // optional.
    if (verdict == NavigationDecision::open_externally && page->options_.open_external)
      page->options_.open_external(navigation.uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static gboolean permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer self) {
    auto* page = static_cast<WebViewPage*>(self);
    // Judged by the view's current URI, not by the requesting frame: own means the top-level page
    // is at the page origin.
    const bool own = page->caller().local_page;
    bool allow = false;
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
      auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
      // Microphone only: a request that also asks for a camera or the screen is denied.
      allow = own && webkit_user_media_permission_is_for_audio_device(media) &&
              !webkit_user_media_permission_is_for_video_device(media) &&
              !webkit_user_media_permission_is_for_display_device(media);
    } else if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
      allow = own;
    }
    // Every permission request is decided here, and other kinds are denied.
    if (allow)
      webkit_permission_request_allow(request);
    else
      webkit_permission_request_deny(request);
    return TRUE;
  }

  // Returning no widget refuses every attempt by the page to open a window.
  static GtkWidget* create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }
};

WebViewPage::WebViewPage(Bridge& bridge, const AppContext& context, const WindowConfig& window, WebViewOptions options)
    : bridge_(bridge),
      context_(context),
      window_(window),
      options_(std::move(options)),
      token_(common::random_token()) {
  // Computed once per page; when the setting is off, the string stays empty.
  csp_ = context_.security.content_security_policy ? page_content_security_policy(*context_.assets) : "";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", options_.data_dir.c_str(), "base-cache-directory", options_.cache_dir.c_str(), nullptr);
  // Each page gets its own web context, with data and cache in the given folders.
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // The web process plays asset addresses from the file itself, with the same
  // folder check: WebKit's media element cannot stream a custom scheme, and
  // copying a long recording through the scheme handler takes many seconds.
  if (context_.security.asset_protocol && !options_.web_process_dir.empty()) {
    webkit_web_context_set_web_extensions_directory(web_context_, options_.web_process_dir.c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(web_context_,
                                                                   g_variant_new_string(options_.asset_scope.c_str()));
  }
  // Both schemes reach this page's handlers. Marking them secure and CORS-enabled lets the page
  // origin fetch from the asset scheme.
  webkit_web_context_register_uri_scheme(web_context_, kPageScheme, &Handlers::page_request, this, nullptr);
  webkit_web_context_register_uri_scheme(web_context_, kAssetScheme, &Handlers::asset_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  for (const char* scheme : {kPageScheme, kAssetScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The token is embedded only in the top frame's script at document start, and the message
  // handler checks for it.
  const std::string bridge_source = webview_bridge_script(token_);
  WebKitUserScript* script = webkit_user_script_new(bridge_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "velmora", nullptr);
  // Messages posted to this handler name reach Handlers::message through the detailed signal.
  g_signal_connect(content, "script-message-with-reply-received::velmora", G_CALLBACK(&Handlers::message), this);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_webaudio(settings, TRUE);
  webkit_settings_set_enable_mock_capture_devices(settings, options_.mock_capture_devices);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  // Scripts cannot open windows on their own, and the create handler refuses the rest.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  // WebKit's default policy refuses a play() with sound that no input event
  // started; the page is the application's own, so its player always may.
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                       content, "settings", settings, "website-policies", policies, nullptr));
  // ref_sink takes the floating reference, so the destructor's unref releases the view. The view
  // holds the other objects, so they are dropped here.
  g_object_ref_sink(view_);
  g_object_unref(content);
  g_object_unref(settings);
  g_object_unref(policies);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&Handlers::decide_policy), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(&Handlers::permission), this);
  g_signal_connect(view_, "create", G_CALLBACK(&Handlers::create), this);
  // Attached last, so the bridge sees only a fully set up page. The destructor detaches first.
  bridge_.attach(window_.label, this);
}

WebViewPage::~WebViewPage() {
  bridge_.detach(this);
  // Handlers are disconnected before the unrefs, so no callback reaches a destroyed page.
  g_signal_handlers_disconnect_by_data(view_, this);
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_);
  g_signal_handlers_disconnect_by_data(content, this);
  g_object_unref(view_);
  g_object_unref(web_context_);
}

GtkWidget* WebViewPage::widget() const { return GTK_WIDGET(view_); }

void WebViewPage::load() {
  // The entry document is opened at the origin's root, the address the page's
  // router starts from; "/" is served from index.html.
  const std::string path = window_.page == "index.html" ? "" : window_.page;
  const std::string uri = std::string(kPageOrigin) + "/" + path;
  webkit_web_view_load_uri(view_, uri.c_str());
}

void WebViewPage::deliver(const std::string& envelope) {
  // The envelope is pasted into the script, so it must be JSON text. The guard skips delivery when
  // the bridge object is absent.
  const std::string script = "window.__VELMORA_IPC__ && window.__VELMORA_IPC__.deliver(" + envelope + ");";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

commands::Caller WebViewPage::caller() const {
  const char* uri = webkit_web_view_get_uri(view_);
  const std::string origin = uri_origin(uri ? uri : "");
  // The local page is marked local with an empty origin; any other page is marked not local and
  // named by its origin.
  if (origin == kPageOrigin) return commands::Caller{window_.label, true, ""};
  return commands::Caller{window_.label, false, origin};
}

}  // namespace shell
