#pragma once
// The scripts of a page that its content security policy names by hash: the
// inline scripts of an HTML file, and the policy's hash form of any bytes.
// Shared by the build's page packer and the test hosts that serve a page folder.

#include <string>
#include <vector>

namespace page_scripts {

// The bodies of the <script> elements of an HTML text that have no src
// attribute (after a space, tab or line break; any letter case).
std::vector<std::string> inline_scripts(const std::string& html);

// "'sha256-<base64>'" of the bytes.
std::string csp_hash(const std::string& bytes);

}  // namespace page_scripts
