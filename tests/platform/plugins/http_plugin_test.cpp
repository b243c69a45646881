/*
 * Drives the http, upload, opener, app, os and autostart plugins through the host fixture's call,
 * with a LoopbackServer that serves fixed replies and records each request line it receives. SetUp
 * routes channel messages into a list guarded by a mutex, so download progress sent to channel 5
 * can be checked afterwards. An http fetch is done in steps: fetch builds a request and answers
 * with a resource id, fetch_send sends it and answers with status, headers and a new id, and
 * fetch_read_body reads that body. Many tests also check what the server did not receive, to prove
 * a refusal happened before anything went on the wire.
 */
#include "loopback_server.hpp"
#include "plugin_test_support.hpp"

#include <fstream>
#include <mutex>

namespace plugins {
namespace {

namespace fs = std::filesystem;
using testing::LoopbackServer;
using testing::Reply;

// Fills the body with a byte pattern so that a dropped, repeated or reordered chunk changes the
// content. For example, bytes 0, 1 and 2 are 0, 131 and 11, because 262 % 251 is 11.
std::string model_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131) % 251);
  return bytes;
}

class HttpPlugins : public testing::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    // Each message arrives as JSON text and is stored parsed, together with its channel id, so
    // that tests can read its fields.
    app.set_channel_sink([this](std::uint64_t id, const common::JsonText& message) {
      std::lock_guard lock(mutex);
      messages.emplace_back(id, nlohmann::json::parse(message.text));
    });
  }
  testing::Answer download(const std::string& url, const fs::path& file) {
    return call("plugin:upload|download", {{"url", url},
                                           {"filePath", file.string()},
                                           {"headers", nlohmann::json::object()},
                                           {"onProgress", "__CHANNEL__:5"}});
  }
  // Finds partial download files, recognized by ".part-" in the name, anywhere below local data;
  // every test that downloads expects none to be left, whether it succeeded or failed.
  std::vector<fs::path> leftovers() {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(folders.app_local_data))
      if (entry.path().filename().string().find(".part-") != std::string::npos) found.push_back(entry.path());
    return found;
  }

  std::mutex mutex;
  std::vector<std::pair<std::uint64_t, nlohmann::json>> messages;
  // 17 bytes past 3 MiB, so the size is not a whole number of MiB.
  const std::string model = model_bytes(3 * 1024 * 1024 + 17);
};

TEST_F(HttpPlugins, HeadRequestGivesTheSize) {
  LoopbackServer server({{"/models/parakeet.zip", Reply{200, model, std::nullopt, ""}}});
  auto rid =
      call("plugin:http|fetch",
           {{"clientConfig",
             {{"method", "HEAD"}, {"url", server.url("/models/parakeet.zip")}, {"headers", nlohmann::json::array()}}}});
  ASSERT_TRUE(rid.ok) << rid.value;
  auto response = call("plugin:http|fetch_send", {{"rid", rid.value}});
  ASSERT_TRUE(response.ok) << response.value;
  EXPECT_EQ(response.value["status"], 200);
  bool found = false;
  for (const auto& header : response.value["headers"])
    if (header[0] == "Content-Length") found = header[1] == std::to_string(model.size());
  EXPECT_TRUE(found) << response.value;
  auto body = call("plugin:http|fetch_read_body", {{"rid", response.value["rid"]}});
  // A HEAD response has no body, so reading it answers with an empty byte list.
  EXPECT_EQ(body.value, nlohmann::json::array());
  EXPECT_EQ(server.requests(), std::vector<std::string>{"HEAD /models/parakeet.zip"});
}

// A body is handed over as a list of bytes, the same as before for small
// bodies; one beyond the bound is refused while it arrives.
TEST_F(HttpPlugins, BodiesAreBounded) {
  const std::string small = model_bytes(1000);
  // One byte past the 16 MiB body bound.
  const std::string large((16u << 20) + 1, 'x');
  LoopbackServer server({{"/models/small", Reply{200, small, std::nullopt, ""}},
                         {"/models/large", Reply{200, large, std::nullopt, ""}}});
  auto fetch = [&](const char* path) {
    auto rid = call("plugin:http|fetch", {{"clientConfig", {{"method", "GET"}, {"url", server.url(path)}}}});
    return call("plugin:http|fetch_send", {{"rid", rid.value}});
  };
  auto response = fetch("/models/small");
  ASSERT_TRUE(response.ok) << response.value;
  auto body = call("plugin:http|fetch_read_body", {{"rid", response.value["rid"]}});
  ASSERT_TRUE(body.ok) << body.value;
  // The body comes back as a JSON list of byte values, compared here byte by byte with what the
  // server sent.
  EXPECT_EQ(body.value, nlohmann::json(std::vector<unsigned char>(small.begin(), small.end())));
  EXPECT_FALSE(fetch("/models/large").ok);
}

// Ids are compared whole: one past 2^32 is not the id it would be cut to.
TEST_F(HttpPlugins, ResourceIdsAreNeverCut) {
  // Port 8 is never contacted here, because fetch only registers the request; the point is that it
  // takes resource id 1.
  auto rid = call("plugin:http|fetch", {{"clientConfig", {{"method", "GET"}, {"url", "http://127.0.0.1:8/models/a"}}}});
  ASSERT_EQ(rid.value, 1);
  for (const char* command : {"plugin:http|fetch_send", "plugin:http|fetch_read_body"}) {
    // 2^32 + 1 is 4294967297, which cut to 32 bits would be 1, the live request's id; the lookup
    // must fail and name the full number.
    auto answer = call(command, {{"rid", (std::uint64_t{1} << 32) + 1}});
    EXPECT_EQ(answer.value, "resource id 4294967297 is invalid") << command;
  }
  EXPECT_FALSE(call("plugin:resources|close", {{"rid", (std::uint64_t{1} << 32) + 1}}).ok);
  auto file = call("plugin:fs|open", {{"path", (folders.app_local_data / "f").string()},
                                      {"options", {{"write", true}, {"create", true}}}});
  // http and fs resources share one id sequence, so the opened file takes id 2, and 2^32 + 2 must
  // not reach it.
  ASSERT_EQ(file.value, 2);
  EXPECT_EQ(call("plugin:fs|fstat", {{"rid", (std::uint64_t{1} << 32) + 2}}).value, "resource id 4294967298 is invalid");
  EXPECT_TRUE(call("plugin:resources|close", {{"rid", 1}}).ok);
  EXPECT_TRUE(call("plugin:resources|close", {{"rid", 2}}).ok);
}

TEST_F(HttpPlugins, FetchStaysInItsScope) {
  LoopbackServer server({{"/models/a", Reply{200, "a", std::nullopt, ""}},
                         {"/models/out", Reply{302, "", std::nullopt, "http://localhost:1/models/a"}},
                         {"/models/in", Reply{302, "", std::nullopt, "/models/a"}}});
  const auto port = std::to_string(server.port());
  const std::vector<std::string> outside = {"http://127.0.0.1:" + port + "/other/a", "https://example.org/models/a",
                                            "http://127.0.0.1:" + port + "@localhost/models/a", "file:///etc/passwd"};
  for (const auto& url : outside) {
    auto answer = call("plugin:http|fetch", {{"clientConfig", {{"method", "GET"}, {"url", url}}}});
    EXPECT_FALSE(answer.ok) << url;
    EXPECT_EQ(answer.value, "url not allowed on the configured scope: " + url);
  }
  // No method is given here; the server log below shows GET was used.
  auto out = call("plugin:http|fetch", {{"clientConfig", {{"url", server.url("/models/out")}}}});
  // The redirect target is on another host, so following it must be refused at send, with the
  // target named in the message.
  auto refused = call("plugin:http|fetch_send", {{"rid", out.value}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "url not allowed on the configured scope: http://localhost:1/models/a");
  // A relative redirect resolves on the same host under /models, so it is followed.
  auto in = call("plugin:http|fetch", {{"clientConfig", {{"url", server.url("/models/in")}}}});
  auto followed = call("plugin:http|fetch_send", {{"rid", in.value}});
  ASSERT_TRUE(followed.ok) << followed.value;
  EXPECT_EQ(call("plugin:http|fetch_read_body", {{"rid", followed.value["rid"]}}).value, nlohmann::json::array({'a'}));
  // /models/out appears because its 302 was received before the refusal; localhost:1 is never
  // asked.
  EXPECT_EQ(server.requests(), (std::vector<std::string>{"GET /models/out", "GET /models/in", "GET /models/a"}));
}

TEST_F(HttpPlugins, PageFieldsCannotShapeTheWire) {
  LoopbackServer server({{"/models/a", Reply{200, "a", std::nullopt, ""}}});
  const auto url = server.url("/models/a");
  struct Case {
    nlohmann::json method;
    nlohmann::json headers;
    std::string message_start;
  };
  using nlohmann::json;
  // Each case tries to smuggle extra request lines, bytes or framing headers through the method or
  // header fields, while data carries a second request line. Host, Content-Length and
  // Transfer-Encoding are refused in any letter case, and the message repeats the name as given.
  const std::vector<Case> cases = {
      {"GET /private HTTP/1.1\r\nHost: x\r\n\r\nGET", json::array(),
       "invalid HTTP method: \"GET /private HTTP/1.1\\r\\n"},
      {"", json::array(), "invalid HTTP method: \"\""},
      {"GE(T", json::array(), "invalid HTTP method"},
      {std::string("GET\0", 4), json::array(), "invalid HTTP method"},
      {"GET", json::array({json::array({"X-A", "1\r\nX-Injected: 2"})}), "invalid value for header X-A"},
      {"GET", json::array({json::array({"X-A", "1\nX"})}), "invalid value for header X-A"},
      {"GET", json::array({json::array({"X-A", std::string("1\0", 2)})}), "invalid value for header X-A"},
      {"GET", json::object({{"X-A", "1\r\n\r\nGET /private HTTP/1.1"}}), "invalid value for header X-A"},
      {"GET", json::array({json::array({"Bad Name", "1"})}), "invalid header name: \"Bad Name\""},
      {"GET", json::array({json::array({"X:Y", "1"})}), "invalid header name"},
      {"GET", json::array({json::array({"", "1"})}), "invalid header name"},
      {"GET", json::array({json::array({"Host", "elsewhere"})}), "header Host is set by the shell"},
      {"GET", json::array({json::array({"hOsT", "elsewhere"})}), "header hOsT is set by the shell"},
      {"POST", json::array({json::array({"Content-Length", "0"})}), "header Content-Length is set by the shell"},
      {"POST", json::array({json::array({"transfer-encoding", "chunked"})}),
       "header transfer-encoding is set by the shell"},
  };
  for (const auto& c : cases) {
    auto answer = call(
        "plugin:http|fetch",
        {{"clientConfig",
          {{"method", c.method}, {"url", url}, {"headers", c.headers}, {"data", "GET /private HTTP/1.1\r\n\r\n"}}}});
    EXPECT_FALSE(answer.ok) << c.method << " " << c.headers;
    // Skipping an accepted answer avoids calling get<std::string> on a value that may not be a
    // string.
    if (answer.ok) continue;
    // rfind with position 0 is a prefix test, so only the start of each message is fixed.
    EXPECT_EQ(answer.value.get<std::string>().rfind(c.message_start, 0), 0u) << answer.value;
  }
  // The download path takes headers as an object, and bad ones must stop it before the target file
  // is created.
  for (const auto& headers : {json::object({{"X-A", "1\r\nX-Injected: 2"}}), json::object({{"Host", "elsewhere"}})}) {
    const auto file = folders.app_local_data / "a.zip";
    auto answer = call("plugin:upload|download", {{"url", url}, {"filePath", file.string()}, {"headers", headers}});
    EXPECT_FALSE(answer.ok) << headers;
    EXPECT_FALSE(fs::exists(file));
  }
  // None of the refused requests above may have reached the server.
  EXPECT_TRUE(server.requests().empty());
  // Tokens and plain values still go out.
  auto rid =
      call("plugin:http|fetch",
           {{"clientConfig",
             {{"method", "M-SEARCH"}, {"url", url}, {"headers", json::array({json::array({"X-Trace", "a b\tc"})})}}}});
  ASSERT_TRUE(rid.ok) << rid.value;
  EXPECT_TRUE(call("plugin:http|fetch_send", {{"rid", rid.value}}).ok);
  EXPECT_EQ(server.requests(), std::vector<std::string>{"M-SEARCH /models/a"});
}

TEST_F(HttpPlugins, EncodedDotSegmentsStayInScope) {
  // Port 8 is never contacted: fetch only checks the URL against the scope and registers the
  // request.
  const std::string base = "http://127.0.0.1:8/models/";
  struct Case {
    std::string path;
    bool allowed;
  };
  // Encoded dots count as dots once decoded, so %2e%2e climbs out of /models. Encoded slashes and
  // any backslash are refused even where they would stay inside, as a%2Fb shows. x/%2e%2e/a
  // resolves back to /models/a and is allowed; %61 is "a", %7E is "~", a single %2e segment is
  // dropped, and %20 is a space.
  const std::vector<Case> cases = {
      {"%2e%2e/other/secret", false},
      {"%2E%2E/other/secret", false},
      {".%2e/other/secret", false},
      {"%2e./other/secret", false},
      {"a/%2e%2e/%2e%2e/secret", false},
      {"%2e%2e%2fother", false},
      {"a%2Fb", false},
      {"..%5csecret", false},
      {"a%5Cb", false},
      {"..\\secret", false},
      {"a\\b", false},
      {"x/%2e%2e/a", true},
      {"%61", true},
      {"%7Ea/%2e/b", true},
      {"a%20b", true},
  };
  for (const auto& c : cases) {
    const auto url = base + c.path;
    auto answer = call("plugin:http|fetch", {{"clientConfig", {{"method", "GET"}, {"url", url}}}});
    EXPECT_EQ(answer.ok, c.allowed) << url << " " << answer.value;
    if (!c.allowed) {
      EXPECT_EQ(answer.value, "url not allowed on the configured scope: " + url);
    }
  }
  auto download = call("plugin:upload|download",
                       {{"url", base + "%2e%2e/secret"}, {"filePath", (folders.app_local_data / "s").string()}});
  EXPECT_EQ(download.value, "url not allowed on the configured scope: " + base + "%2e%2e/secret");
}

TEST_F(HttpPlugins, DownloadReportsProgressThatSumsToTheFile) {
  LoopbackServer server({{"/models/parakeet.zip", Reply{200, model, std::nullopt, ""}}});
  const auto target = folders.app_local_data / "models/parakeet.zip";
  fs::create_directories(target.parent_path());
  auto answer = download(server.url("/models/parakeet.zip"), target);
  ASSERT_TRUE(answer.ok) << answer.value;
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), model);
  // Progress messages carry increments rather than running totals, so their sum must equal the
  // file size, and every message carries the full size as total.
  std::uint64_t sum = 0;
  for (const auto& [id, message] : messages) {
    EXPECT_EQ(id, 5u);
    EXPECT_EQ(message["total"], model.size());
    sum += message["progress"].get<std::uint64_t>();
  }
  EXPECT_EQ(sum, model.size());
  EXPECT_FALSE(messages.empty());
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(HttpPlugins, FailedDownloadsLeaveNoFile) {
  // The cut reply sends only 1000 bytes while its third field announces the full model size, so
  // the transfer ends early; the redirect reply points off scope.
  LoopbackServer server({{"/models/missing.zip", Reply{404, "no such model", std::nullopt, ""}},
                         {"/models/cut.zip", Reply{200, model.substr(0, 1000), model.size(), ""}},
                         {"/models/away.zip", Reply{302, "", std::nullopt, "http://localhost:1/models/x"}}});
  const auto models = folders.app_local_data / "models";
  fs::create_directories(models);
  std::ofstream(models / "old.zip") << "previous archive";
  struct Case {
    std::string path;
    fs::path file;
    std::string message_start;
  };
  // The fourth case fails onto old.zip, which already exists, so a failed download must leave the
  // earlier contents in place. The last two targets fall outside local data, one through dot-dot.
  const std::vector<Case> cases = {
      {"/models/missing.zip", models / "missing.zip", "Download failed with status 404"},
      {"/models/cut.zip", models / "cut.zip", "error sending request for url"},
      {"/models/away.zip", models / "away.zip", "url not allowed on the configured scope: http://localhost:1/models/x"},
      {"/models/missing.zip", models / "old.zip", "Download failed with status 404"},
      {"/models/parakeet.zip", folders.home / "outside.zip", "forbidden path"},
      {"/models/parakeet.zip", folders.app_local_data / "../escape.zip", "forbidden path"},
  };
  for (const auto& c : cases) {
    auto answer = download(server.url(c.path), c.file);
    ASSERT_FALSE(answer.ok) << c.path;
    EXPECT_EQ(answer.value.get<std::string>().rfind(c.message_start, 0), 0u) << answer.value;
  }
  EXPECT_FALSE(fs::exists(models / "missing.zip"));
  EXPECT_FALSE(fs::exists(models / "cut.zip"));
  EXPECT_FALSE(fs::exists(folders.home / "outside.zip"));
  std::ifstream old(models / "old.zip");
  // The existing file still holds its old contents after the failed download aimed at it.
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(old)), {}), "previous archive");
  EXPECT_TRUE(leftovers().empty());
  auto other = download("https://example.org/models/parakeet.zip", models / "p.zip");
  EXPECT_EQ(other.value, "url not allowed on the configured scope: https://example.org/models/parakeet.zip");
}

TEST_F(HttpPlugins, OpenerOsAndAutostart) {
  EXPECT_TRUE(call("plugin:opener|open_url", {{"url", "https://velmora.example/terms"}}).ok);
  EXPECT_TRUE(call("plugin:opener|open_url", {{"url", "mailto:team@velmora.example"}}).ok);
  EXPECT_FALSE(call("plugin:opener|open_url", {{"url", "file:///etc/passwd"}}).ok);
  EXPECT_FALSE(call("plugin:opener|open_url", {{"url", "javascript:alert(1)"}}).ok);
  // Each address holds a control character such as a newline, carriage return, DEL or escape,
  // which could be taken as an option or terminal code by whatever opens it.
  for (const char* address : {"mailto:x\n--help", "tel:1\r2", "mailto:a\x7f", "mailto:a\x1b]8;;"}) {
    auto refused = call("plugin:opener|open_url", {{"url", address}});
    EXPECT_FALSE(refused.ok) << address;
    EXPECT_EQ(refused.value, "Not allowed to open an address holding a control character") << address;
  }
  // opened comes from the fixture and records only the addresses actually handed on, so refused
  // ones must be absent.
  EXPECT_EQ(opened, (std::vector<std::string>{"https://velmora.example/terms", "mailto:team@velmora.example"}));
  std::ofstream(folders.app_local_data / "a.txt") << "a";
  EXPECT_TRUE(call("plugin:opener|reveal_item_in_dir", {{"path", (folders.app_local_data / "a.txt").string()}}).ok);
  EXPECT_FALSE(call("plugin:opener|reveal_item_in_dir", {{"path", "/etc/passwd"}}).ok);

  EXPECT_EQ(call("plugin:app|version", {}).value, "2.0.1");
  EXPECT_EQ(call("plugin:app|name", {}).value, "Velmora");
  EXPECT_EQ(call("plugin:os|platform", {}).value, "linux");
  EXPECT_EQ(call("plugin:os|family", {}).value, "unix");
  EXPECT_FALSE(call("plugin:os|arch", {}).value.get<std::string>().empty());

  // The autostart entry is a desktop file under the fixture's root, named after the app.
  const auto entry = root / "autostart/Velmora.desktop";
  EXPECT_EQ(call("plugin:autostart|is_enabled", {}).value, false);
  ASSERT_TRUE(call("plugin:autostart|enable", {}).ok);
  EXPECT_EQ(call("plugin:autostart|is_enabled", {}).value, true);
  std::ifstream in(entry);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("Name=Velmora\n"), std::string::npos);
  // The Exec line quotes the program path, so a path with spaces would stay one argument.
  EXPECT_NE(text.find("Exec=\"/opt/velmora/velmora\"\n"), std::string::npos);
  // The same command is refused for the Caller given here, so enabling depends on who calls and
  // not only on the arguments.
  EXPECT_FALSE(call("plugin:autostart|enable", {}, commands::Caller{"main", false, "asset://localhost"}).ok);
  ASSERT_TRUE(call("plugin:autostart|disable", {}).ok);
  // Disabling removes the desktop file rather than just changing its contents.
  EXPECT_FALSE(fs::exists(entry));
}

}  // namespace
}  // namespace plugins
