// The page files packed into the executable: lookup with its fallback order,
// the shared logo bytes, and the script hashes.

#include "platform/shell/asset_map.hpp"
#include "platform/shell/page_scheme.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

namespace app {
const shell::AssetMap& test_page_assets();
}

namespace {

// C++ forbids zero-length arrays, so this one byte stands in as the packed data; every entry below
// has offset 0 and size 0, so resolution never reads it.
constexpr unsigned char kNoBytes[1] = {0};
// The paths are listed in byte order, and every entry has offset 0 and size 0, because the first
// test only checks which path a request lands on.
constexpr shell::AssetEntry kEntries[] = {
    {"/about.html", 0, 0}, {"/app.js", 0, 0}, {"/docs/index.html", 0, 0}, {"/index.html", 0, 0}, {"/private", 0, 0},
};
constexpr shell::AssetMap kMap(kNoBytes, kEntries, {}, {});

// The order traced by the cases: the exact path, then the path with ".html", then the path with
// "/index.html", then "/index.html" as the entry document. For "/about", the first step misses and
// the second finds "/about.html". For "/private/dashboard", all three steps miss, so it falls to
// "/index.html".
TEST(AssetMapTest, ResolvesRequestPathsInFallbackOrder) {
  struct Case {
    const char* request;
    const char* served;
  };
  const Case cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/app.js", "/app.js"},
      {"/about", "/about.html"},      // the path with ".html"
      {"/docs", "/docs/index.html"},  // the path with "/index.html"
      {"/docs/", "/docs/index.html"},
      {"/private", "/private"},               // the path itself comes first
      {"/private/dashboard", "/index.html"},  // a route: the entry document
      {"/App.js", "/index.html"},             // keys are compared exactly
      {"/missing.png", "/index.html"},
  };
  // Each request must resolve to some entry here, because "/index.html" exists as the last
  // fallback.
  for (const auto& c : cases) {
    const auto* entry = kMap.resolve(c.request);
    ASSERT_NE(entry, nullptr) << c.request;
    EXPECT_EQ(entry->path, c.served) << c.request;
  }
  // find is the exact lookup and has no fallback, so "/about" is absent even though resolve serves
  // "/about.html" for it.
  EXPECT_EQ(kMap.find("/about"), nullptr);
}

// Without an "/index.html" entry, the last fallback has nothing to return, so an unknown path gets
// null rather than some other entry.
TEST(AssetMapTest, MapWithoutEntryDocumentServesNothingForUnknownPaths) {
  constexpr shell::AssetEntry entries[] = {{"/app.js", 0, 0}};
  const shell::AssetMap map(kNoBytes, entries, {}, {});
  EXPECT_EQ(map.resolve("/other"), nullptr);
}

TEST(AssetMapTest, LogoUnderBothPathsIsOneStoredValue) {
  // The real packed pages, which this and the later tests read; kMap above has no contents.
  const auto& map = app::test_page_assets();
  const shell::AssetEntry* logo = map.find("/velmora.png");
  const shell::AssetEntry* hashed = nullptr;
  // The hashed logo is found by its prefix, so the test does not depend on the hash part of its
  // name.
  for (const auto& entry : map.entries())
    if (entry.path.starts_with("/_app/immutable/assets/velmora.")) hashed = &entry;
  ASSERT_NE(logo, nullptr);
  ASSERT_NE(hashed, nullptr);
  // Equal offset and size under both paths mean one stored stream serves both names.
  EXPECT_EQ(logo->offset, hashed->offset);
  EXPECT_EQ(logo->size, hashed->size);
  auto bytes = shell::brotli_decompress(map.compressed(*logo));
  ASSERT_TRUE(bytes) << bytes.error();
  // Bytes 1 to 3 of the PNG signature spell "PNG", which shows the decompressed bytes are the
  // image.
  EXPECT_EQ(bytes->substr(1, 3), "PNG");
}

// Returns a digest in the Content-Security-Policy hash-source form, quoted as 'sha256-…'. SHA-256
// gives 32 bytes, and base64 of 32 bytes is 44 characters (11 groups of 4). That fits the 64-byte
// buffer together with the terminating NUL that EVP_EncodeBlock writes, and the resize trims the
// string to the returned 44.
std::string csp_sha256(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string b64(64, '\0');
  b64.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, 32)));
  return "'sha256-" + b64 + "'";
}

TEST(AssetMapTest, ScriptHashesAreSha256OfTheDecompressedScripts) {
  const auto& map = app::test_page_assets();
  std::vector<std::string> expected;
  // The expected hashes follow entry order, and the comparison below is between vectors, so
  // script_hashes must list them in that same order.
  for (const auto& entry : map.entries()) {
    if (!entry.path.ends_with(".js")) continue;
    auto bytes = shell::brotli_decompress(map.compressed(entry));
    ASSERT_TRUE(bytes) << bytes.error();
    expected.push_back(csp_sha256(*bytes));
  }
  ASSERT_EQ(expected.size(), 2u);  // /_app/env.js and the start module
  std::vector<std::string> listed(map.script_hashes().begin(), map.script_hashes().end());
  EXPECT_EQ(listed, expected);
}

// Both a stream that is garbage from the start and the first half of the stored stream of
// "/index.html" must fail as a whole, rather than give partial output.
TEST(AssetMapTest, CorruptStreamFailsToDecompress) {
  const unsigned char garbage[] = {0xff, 0xff, 0xff, 0x00, 0x12};
  EXPECT_FALSE(shell::brotli_decompress(garbage));
  const auto& map = app::test_page_assets();
  const auto* index = map.find("/index.html");
  ASSERT_NE(index, nullptr);
  auto truncated = map.compressed(*index).first(index->size / 2);
  EXPECT_FALSE(shell::brotli_decompress(truncated));
}

TEST(PageSchemeTest, ServesDecompressedFilesWithTypeAndPolicy) {
  const auto& map = app::test_page_assets();
  const std::string csp = shell::page_content_security_policy(map);
  // rfind with position 0 is a starts-with check on the policy.
  EXPECT_EQ(csp.rfind("script-src 'self'", 0), 0u);
  struct Case {
    const char* path;
    int status;
    const char* type;
  };
  const Case cases[] = {
      {"/", 200, "text/html"},
      {"/private/dashboard", 200, "text/html"},
      {"/_app/env.js", 200, "text/javascript"},
      {"/_app/version.json", 200, "application/json"},
      {"/velmora.png", 200, "image/png"},
      {"/_app/immutable/assets/test.css", 200, "text/css"},
      {"/bad%zzescape", 400, "text/plain; charset=utf-8"},
  };
  // The content type follows the file's extension; the bad percent escape yields 400 with a
  // plain-text type.
  for (const auto& c : cases) {
    const auto response = shell::serve_page(map, c.path, "GET", csp);
    EXPECT_EQ(response.status, c.status) << c.path;
    EXPECT_EQ(response.content_type, c.type) << c.path;
    // Each successful page answer carries the same policy string that was passed in.
    if (c.status == 200) {
      ASSERT_NE(response.header("Content-Security-Policy"), nullptr);
      EXPECT_EQ(*response.header("Content-Security-Policy"), csp);
    }
  }
  EXPECT_NE(shell::serve_page(map, "/", "GET", csp).body.find("<!doctype html>"), std::string::npos);
  // Only GET is served; POST gets 405.
  EXPECT_EQ(shell::serve_page(map, "/", "POST", csp).status, 405);
}

}  // namespace
