#pragma once
// The rules for a request's method and header fields as the page gives them.
// Method and header names are HTTP tokens (RFC 9110); a header value holds no
// CR, LF or NUL, so nothing the page sends can start another line or another
// request on the wire. Host, Content-Length and Transfer-Encoding decide where
// a request goes and where it ends: the client sets them, never the page.

#include "common/result.hpp"
#include "platform/plugins/http_client.hpp"

#include <string>

namespace plugins {

// Fails naming the first field that breaks the rules.
common::Status check_request_fields(const std::string& method, const Headers& headers);

}  // namespace plugins
