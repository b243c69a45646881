/*
 * Finds response headers by name, ignoring ASCII case, and builds plain-text UTF-8 answers for
 * errors and short replies.
 */
#include "platform/shell/scheme_response.hpp"

#include <strings.h>

namespace shell {

const std::string* SchemeResponse::header(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return &value;
  return nullptr;
}

SchemeResponse text_response(int status, std::string reason, std::string body) {
  SchemeResponse response;
  response.status = status;
  response.reason = std::move(reason);
  response.content_type = "text/plain; charset=utf-8";
  response.body = std::move(body);
  return response;
}

}  // namespace shell
