// plugin:http: fetch prepares a request (its address checked against the
// command's URL scope), fetch_send performs it, fetch_read_body hands over
// the body, fetch_cancel drops a request. Redirects stay within the scope;
// a method or header that could reshape the request on the wire is refused
// by fetch already.

#include "platform/plugins/byte_list.hpp"
#include "platform/plugins/http_client.hpp"
#include "platform/plugins/http_fields.hpp"
#include "platform/plugins/page_plugins.hpp"
#include "platform/plugins/plugin_args.hpp"
#include "platform/plugins/resource_table.hpp"
#include "platform/plugins/url_scope.hpp"

namespace plugins {
namespace {

using commands::CommandKind;
using commands::CommandResult;

// Bodies beyond this are refused: the page reads sizes and small answers only,
// and a body's answer text takes up to four bytes per byte.
constexpr std::size_t kMaxBody = 16u << 20;

// Held in the resource table from fetch until fetch_send. scopes is copied from the fetch call, so
// redirects are checked against the scopes that admitted the first address. cancelled is read by
// the transfer's body callback.
struct PendingFetch {
  HttpRequest request;
  commands::GrantedScopes scopes;
  std::atomic<bool> cancelled{false};
};

// The body of a finished fetch_send, kept under its own resource id until fetch_read_body.
struct FetchedBody {
  std::string bytes;
};

// A missing headers key gives no headers. An object gives one pair per string value and skips
// other values. An array must hold only [name, value] string pairs, and any other element fails
// the call.
common::Result<Headers> headers_arg(const nlohmann::json& config) {
  Headers headers;
  auto value = optional_arg(config, "headers");
  if (!value) return headers;
  if (value->is_object()) {
    for (const auto& [name, v] : value->items())
      if (v.is_string()) headers.emplace_back(name, v.get<std::string>());
    return headers;
  }
  if (!value->is_array()) return common::fail("invalid type for headers");
  for (const auto& pair : *value) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
      return common::fail("invalid header, expected [name, value]");
    headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return headers;
}

// A string body is taken as is. An array gives one byte per element, keeping the low eight bits,
// and an element count_value rejects becomes 0. Any other type gives an empty body.
std::string body_arg(const nlohmann::json& config) {
  auto data = optional_arg(config, "data");
  if (!data) return {};
  if (data->is_string()) return data->get<std::string>();
  std::string bytes;
  if (data->is_array())
    for (const auto& b : *data) bytes.push_back(static_cast<char>(count_value(b).value_or(0) & 0xFF));
  return bytes;
}

CommandResult fetch(const commands::CommandCall& call, ResourceTable& resources) {
  // Arguments may be nested under clientConfig; otherwise the arguments themselves are the config.
  const auto config = optional_arg(call.args, "clientConfig").value_or(call.args);
  auto url = string_arg(config, "url");
  if (!url) return url.failure();
  // The first address is checked before anything is stored, and http_perform checks it again at
  // send time.
  if (!url_allowed(call.access.scopes, *url)) return common::fail(url_not_allowed(*url));
  auto headers = headers_arg(config);
  if (!headers) return headers.failure();
  common::Result<std::string> method = std::string("GET");
  if (optional_arg(config, "method")) method = string_arg(config, "method");
  if (!method) return method.failure();
  // The same check runs in http_perform; here it refuses a bad request before an id is handed out.
  if (auto fields = check_request_fields(*method, *headers); !fields) return fields.failure();
  auto pending = std::make_shared<PendingFetch>();
  pending->request.method = std::move(*method);
  pending->request.url = *url;
  pending->request.headers = std::move(*headers);
  pending->request.body = body_arg(config);
  pending->scopes = call.access.scopes;
  // The answer is the new resource id that fetch_send and fetch_cancel take.
  return common::to_json_text(resources.add(pending));
}

common::Result<std::uint64_t> rid_arg(const commands::CommandCall& call) {
  auto rid = optional_arg(call.args, "rid");
  auto id = rid ? count_value(*rid) : std::nullopt;
  if (!id) return common::fail("missing required key rid");
  return *id;
}

CommandResult fetch_send(const commands::CommandCall& call, ResourceTable& resources) {
  auto rid = rid_arg(call);
  if (!rid) return rid.failure();
  auto pending = resources.get<PendingFetch>(*rid);
  if (!pending) return common::fail("resource id " + std::to_string(*rid) + " is invalid");
  auto body = std::make_shared<FetchedBody>();
  // The whole transfer runs inside this call with no head sink, and every redirect target must
  // fall within the pending fetch's scopes.
  auto response = http_perform(
      pending->request, [&pending](const std::string& url) { return url_allowed(pending->scopes, url); }, nullptr,
      [&body](const char* data, std::size_t size) {
        // Past kMaxBody the sink returns false, so the call fails with "the transfer was stopped"
        // and the partial body is dropped.
        if (body->bytes.size() + size > kMaxBody) return false;
        body->bytes.append(data, size);
        return true;
      },
      &pending->cancelled);
  // The pending fetch is closed whatever the outcome, so each fetch id can be sent once.
  resources.close(*rid);
  if (!response) return response.failure();
  nlohmann::json headers = nlohmann::json::array();
  for (const auto& [name, value] : response->headers) headers.push_back({name, value});
  // Only a successful transfer registers its body and returns a body id.
  const auto body_rid = resources.add(body);
  nlohmann::json answer = {{"status", response->status},
                           {"statusText", response->status_text},
                           {"headers", headers},
                           {"url", response->url},
                           {"rid", body_rid}};
  // The replace handler turns invalid UTF-8 in header or status text into replacement characters
  // instead of throwing.
  return common::JsonText{answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

CommandResult fetch_read_body(const commands::CommandCall& call, ResourceTable& resources) {
  auto rid = rid_arg(call);
  if (!rid) return rid.failure();
  auto body = resources.get<FetchedBody>(*rid);
  if (!body) return common::fail("resource id " + std::to_string(*rid) + " is invalid");
  // Reading closes the id, so each body is handed over once.
  resources.close(*rid);
  common::JsonText answer;
  append_byte_list(answer.text, reinterpret_cast<const unsigned char*>(body->bytes.data()), body->bytes.size());
  return answer;
}

CommandResult fetch_cancel(const commands::CommandCall& call, ResourceTable& resources) {
  auto rid = rid_arg(call);
  if (!rid) return rid.failure();
  // Sets the flag a running fetch_send polls, then closes the id in any case and answers null.
  if (auto pending = resources.get<PendingFetch>(*rid)) pending->cancelled = true;
  resources.close(*rid);
  return common::json_null();
}

}  // namespace

std::vector<commands::CommandSpec> http_plugin(std::shared_ptr<ResourceTable> resources) {
  using Handler = CommandResult (*)(const commands::CommandCall&, ResourceTable&);
  std::vector<commands::CommandSpec> commands;
  // All four handlers share one resource table. The init-capture copies handler because a
  // structured binding cannot be captured directly before C++20.
  for (auto [name, handler] : {std::pair<const char*, Handler>{"fetch", fetch},
                               {"fetch_send", fetch_send},
                               {"fetch_read_body", fetch_read_body},
                               {"fetch_cancel", fetch_cancel}})
    commands.push_back(plugin_command(
        "http", name, CommandKind::task,
        [resources, handler = handler](const commands::CommandCall& call) { return handler(call, *resources); }));
  return commands;
}

}  // namespace plugins
