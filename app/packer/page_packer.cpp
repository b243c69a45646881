// Build step: packs every file of the page's build output into the
// executable. Each file becomes one brotli stream (22-bit window); identical
// files share one stream. Writes a blob of the streams and a C++ source with
// the sorted AssetMap table, the SHA-256 hashes of the script files and of
// the inline scripts of each HTML file.
//
// page_packer <page folder> <out.cpp> <out.bin> <function name>

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string compress(const std::string& bytes) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  std::string out(size == 0 ? bytes.size() + 1024 : size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    std::cerr << "page_packer: brotli compression failed\n";
    std::exit(1);
  }
  out.resize(size);
  return out;
}

std::string csp_hash(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string b64(4 * ((length + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(length));
  b64.resize(static_cast<std::size_t>(written));
  return "'sha256-" + b64 + "'";
}

bool is_script(const std::string& key) { return key.ends_with(".js") || key.ends_with(".mjs"); }

// The bodies of <script> elements without a src attribute.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> scripts;
  std::string lower = html;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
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
    pos = close;
  }
  return scripts;
}

std::string cpp_string(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: page_packer <page folder> <out.cpp> <out.bin> <function name>\n";
    return 2;
  }
  const fs::path root = argv[1];
  const std::string function = argv[4];
  if (!fs::is_regular_file(root / "index.html")) {
    std::cerr << "page_packer: " << root << " has no index.html\n";
    return 1;
  }
  std::map<std::string, fs::path> files;  // sorted by key
  for (const auto& item : fs::recursive_directory_iterator(root))
    if (item.is_regular_file()) files["/" + fs::relative(item.path(), root).generic_string()] = item.path();

  std::string blob;
  std::map<std::string, std::pair<std::size_t, std::size_t>> by_content;  // file bytes -> blob range
  std::ostringstream entries, hashes, inline_tables, inline_list;
  int inline_count = 0;
  for (const auto& [key, path] : files) {
    const std::string bytes = read_file(path);
    auto it = by_content.find(bytes);
    if (it == by_content.end()) {
      const std::string packed = compress(bytes);
      it = by_content.emplace(bytes, std::make_pair(blob.size(), packed.size())).first;
      blob += packed;
    }
    entries << "    {" << cpp_string(key) << ", " << it->second.first << "u, " << it->second.second << "u},\n";
    if (is_script(key)) hashes << "    " << cpp_string(csp_hash(bytes)) << ",\n";
    if (key.ends_with(".html")) {
      const auto scripts = inline_scripts(bytes);
      if (scripts.empty()) continue;
      inline_tables << "constexpr std::string_view kInline" << inline_count << "[] = {\n";
      for (const auto& s : scripts) inline_tables << "    " << cpp_string(csp_hash(s)) << ",\n";
      inline_tables << "};\n";
      inline_list << "    {" << cpp_string(key) << ", kInline" << inline_count << "},\n";
      ++inline_count;
    }
  }
  std::ofstream(argv[3], std::ios::binary) << blob;

  const std::string symbol = "velmora_page_blob_" + function;
  const std::string blob_path = fs::absolute(argv[3]).string();
  if (blob_path.find_first_of("\"\\\n") != std::string::npos) {
    std::cerr << "page_packer: unsupported characters in " << blob_path << "\n";
    return 1;
  }
  std::ofstream cpp(argv[2]);
  cpp << "// Generated by page_packer from " << root.generic_string() << "; do not edit.\n"
      << "#include \"platform/shell/asset_map.hpp\"\n\n"
      << "asm(\".section .rodata\\n.balign 16\\n.globl " << symbol << "\\n.hidden " << symbol << "\\n" << symbol
      << ":\\n.incbin \\\"" << blob_path << "\\\"\\n.byte 0\\n.previous\");\n"
      << "extern \"C\" const unsigned char " << symbol << "[];\n\n"
      << "namespace {\n"
      << "constexpr shell::AssetEntry kEntries[] = {\n" << entries.str() << "};\n"
      << "constexpr std::string_view kScriptHashes[] = {\n" << hashes.str() << "    \"\"};\n"
      << inline_tables.str()
      << "constexpr shell::InlineScriptHashes kInlineHashes[] = {\n" << inline_list.str()
      << "    {\"\", {}}};\n"
      << "}  // namespace\n\n"
      << "namespace app {\n"
      << "const shell::AssetMap& " << function << "() {\n"
      << "  static constexpr shell::AssetMap map(" << symbol << ", kEntries,\n"
      << "      std::span(kScriptHashes, std::size(kScriptHashes) - 1),\n"
      << "      std::span(kInlineHashes, std::size(kInlineHashes) - 1));\n"
      << "  return map;\n}\n"
      << "}  // namespace app\n";
  return 0;
}
