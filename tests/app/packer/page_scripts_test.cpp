/*
 * Checks that inline_scripts returns, in document order, the bodies of script elements without a
 * src attribute, whatever the case of tag and attribute and whatever whitespace comes before src,
 * and that csp_hash gives a script's SHA-256 hash in the quoted form a Content-Security-Policy
 * source list uses.
 */
#include "app/packer/page_scripts.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ::testing::ElementsAreArray;

TEST(InlineScripts, TakesTheBodiesOfScriptsWithoutSource) {
  struct Case {
    const char* what;
    std::string html;
    std::vector<std::string> scripts;
  };
  const std::vector<Case> cases = {
      {"one inline script", "<head><script>start()</script></head>", {"start()"}},
      {"attributes but no source", "<script type=\"module\">a</script><script>b</script>", {"a", "b"}},
      {"source after a space", "<script src=\"/a.js\"></script><script>b</script>", {"b"}},
      {"source after a tab", "<script\tsrc=\"/a.js\"></script>", {}},
      {"source after a line break", "<script\nsrc=\"/a.js\"></script>", {}},
      {"upper-case tags keep the body's case", "<SCRIPT>Go()</SCRIPT><SCRIPT SRC=\"/a.js\"></SCRIPT>", {"Go()"}},
      {"an attribute that only ends in src", "<script data-src=\"x\">c</script>", {"c"}},
      {"unclosed script", "<script>never closed", {}},
      {"no scripts", "<p>text</p>", {}},
  };
  // The case label printed after the matcher names which case failed, since all cases run in one
  // test.
  for (const auto& c : cases) EXPECT_THAT(page_scripts::inline_scripts(c.html), ElementsAreArray(c.scripts)) << c.what;
}

TEST(CspHash, IsTheBase64Sha256InPolicyForm) {
  // Expected values are fixed text: single quotes around the sha256- prefix and the padded base64
  // digest.
  EXPECT_EQ(page_scripts::csp_hash(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(page_scripts::csp_hash("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

}  // namespace
