#pragma once
// URL scope checks for the http, download and opener plug-ins. An http(s)
// address is matched in a normal form (scheme and host in lower case, no
// user part, default port dropped, the path as a server resolves it), so
// "https://allowed@elsewhere/" cannot pass for the allowed host and
// "/models/%2e%2e/other" cannot pass for a path below "/models/". An address
// with a user part, or whose path holds an escaped "/" or "\", is refused.

#include "platform/plugins/plugin_host.hpp"

#include <optional>
#include <string>

namespace plugins {

// The normal form of an http(s) address; the text itself for other schemes;
// nullopt when it cannot be read, carries a user part or an escaped slash.
std::optional<std::string> scope_form_of_url(const std::string& url);

bool url_allowed(const commands::GrantedScopes& scopes, const std::string& url);

// "url not allowed on the configured scope: " + url
std::string url_not_allowed(const std::string& url);

}  // namespace plugins
