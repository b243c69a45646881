// The web process extension: gives the web process's GStreamer a source for
// asset addresses (asset_source.hpp), serving the folder that the shell
// hands over as the extension's initialisation data.

#include "common/log.hpp"
#include "platform/asset_path/asset_path.hpp"
#include "platform/web_process/asset_source.hpp"

#include <gst/gst.h>
#include <webkit2/webkit-web-extension.h>

#include <string>

namespace {
constexpr const char* kAllowedProtocols = "WEBKIT_GST_ALLOWED_URI_PROTOCOLS";
}

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension*,
                                                                               const GVariant* data) {
  auto* value = const_cast<GVariant*>(data);
  if (value == nullptr || !g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
    common::log::warning("Web process extension: no asset folder given; asset addresses will not play");
    return;
  }
  // WebKit's media player hands GStreamer only the protocols it allows; the
  // list is read when the first media loads, after this runs.
  const char* allowed = g_getenv(kAllowedProtocols);
  const std::string protocols =
      allowed && *allowed ? std::string(allowed) + "," + shell::kAssetScheme : shell::kAssetScheme;
  g_setenv(kAllowedProtocols, protocols.c_str(), TRUE);
  GError* error = nullptr;
  if (!gst_init_check(nullptr, nullptr, &error)) {
    common::log::warning(std::string("Web process extension: GStreamer failed to start: ") +
                         (error ? error->message : "unknown"));
    g_clear_error(&error);
    return;
  }
  if (auto registered = web_process::register_asset_source(g_variant_get_string(value, nullptr)); !registered)
    common::log::warning("Web process extension: " + registered.error());
}
