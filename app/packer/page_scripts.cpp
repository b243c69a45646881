/*
 * Finds the bodies of an HTML text's inline scripts and forms the content security policy's hash
 * string for any bytes.
 */
#include "app/packer/page_scripts.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>

namespace page_scripts {

std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> scripts;
  // The search runs on a lowercased copy of the same length, so offsets found there cut the
  // original text and the bodies keep their case.
  std::string lower = html;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::size_t pos = 0;
  while ((pos = lower.find("<script", pos)) != std::string::npos) {
    const auto tag_end = lower.find('>', pos);
    if (tag_end == std::string::npos) break;
    const auto close = lower.find("</script", tag_end);
    if (close == std::string::npos) break;
    const auto tag = lower.substr(pos, tag_end - pos);
    if (tag.find(" src=") == std::string::npos && tag.find("\tsrc=") == std::string::npos &&
        tag.find("\nsrc=") == std::string::npos)
      scripts.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    // Resuming at the closing tag skips the body, so "<script" text inside a script is not taken
    // as a new element.
    pos = close;
  }
  return scripts;
}

std::string csp_hash(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  // Base64 of n bytes takes 4·ceil(n/3) characters plus the terminator that EVP_EncodeBlock
  // writes; a 32-byte SHA-256 digest needs 44 + 1, and the resize drops the terminator.
  std::string b64(4 * ((length + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(length));
  b64.resize(static_cast<std::size_t>(written));
  return "'sha256-" + b64 + "'";
}

}  // namespace page_scripts
