#pragma once
// The answer to one request on one of the shell's URL schemes, independent
// of the transport (WebKit's scheme handler or the loopback test server).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace shell {

// A slice of a file on disk, read when the answer is sent (media files can be
// far larger than memory should hold).
struct FileSlice {
  std::filesystem::path path;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool to_end = true;  // the slice ends at the end of the file
};

struct SchemeResponse {
  int status = 200;
  std::string reason = "OK";
  std::string content_type = "text/plain";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;               // in-memory bytes, when `file` is empty
  std::optional<FileSlice> file;  // file bytes, when set
  std::uint64_t content_length() const { return file ? file->length : body.size(); }
  const std::string* header(const std::string& name) const;
};

SchemeResponse text_response(int status, std::string reason, std::string body);

}  // namespace shell
