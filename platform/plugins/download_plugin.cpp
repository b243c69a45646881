// plugin:upload|download: fetches a file to disk with progress messages on
// the page's channel. The address must pass the plug-in's URL scope (the same
// endpoint as the http plug-in), the file must lie below the application's
// local data folder; bytes go to a temporary file in the same folder that is
// renamed over the target only when the whole answer arrived with a 2xx
// status, and removed on any failure.

#include "platform/plugins/http_client.hpp"
#include "platform/plugins/page_plugins.hpp"
#include "platform/plugins/path_scope.hpp"
#include "platform/plugins/plugin_args.hpp"
#include "platform/plugins/url_scope.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

namespace plugins {
namespace {

namespace fs = std::filesystem;
using commands::CommandKind;
using commands::CommandResult;

// Progress goes to the page once 256 KiB have arrived since the last message or 100 ms have
// passed, checked only when a chunk arrives.
constexpr std::uint64_t kProgressBytes = 256 * 1024;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// The requested file and the local data folder are both made canonical before they are compared.
// Example: folder /d and request /d/../x give /x, relative "../x", rejected; /d itself gives "."
// and is rejected too, since a file name below the folder is needed.
common::Result<fs::path> target_file(const AppFolders& folders, const std::string& requested) {
  auto file = canonical_path(fs::path(requested), LastLink::follow);
  if (!file) return common::fail("forbidden path: " + requested + " (" + file.error() + ")");
  auto folder = canonical_path(folders.app_local_data, LastLink::follow);
  if (!folder) return folder.failure();
  const auto inside = file->lexically_relative(*folder);
  if (inside.empty() || inside == "." || *inside.begin() == "..")
    return common::fail("forbidden path: " + requested + " (downloads go below the local data folder)");
  return file;
}

// The partial file; removed unless kept.
class PartialFile {
 public:
  // Target /d/f.zip gives /d/.f.zip.part-XXXXXX; being in the target's own folder lets rename
  // replace the target within one file system.
  explicit PartialFile(const fs::path& target)
      : pattern_((target.parent_path() / ("." + target.filename().string() + ".part-XXXXXX")).string()) {}
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  ~PartialFile() {
    if (fd_ >= 0) ::close(fd_);
    // Only a file that open created is removed; after keep_as it has become the target and stays.
    if (!kept_ && opened_) ::unlink(pattern_.c_str());
  }
  common::Status open() {
    // mkostemp overwrites the X's of pattern_ in place, so from here pattern_ names the real
    // temporary file used by unlink and rename.
    fd_ = ::mkostemp(pattern_.data(), O_CLOEXEC);
    if (fd_ < 0) return common::fail("failed to create file " + pattern_ + ": " + std::strerror(errno));
    opened_ = true;
    return {};
  }
  // Writes all of data, continuing after short writes and retrying on EINTR; a write of zero bytes
  // counts as failure, so the loop cannot spin.
  bool write(const char* data, std::size_t size) {
    while (size > 0) {
      const auto n = ::write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }
  common::Status keep_as(const fs::path& target) {
    if (!opened_) return common::fail("nothing was downloaded");
    // fsync comes before close so the data is on disk before rename shows it under the target
    // name; fd_ is cleared either way so the destructor does not close it again.
    if (::fsync(fd_) != 0 || ::close(fd_) != 0) {
      fd_ = -1;
      return common::fail(std::string("failed to write file: ") + std::strerror(errno));
    }
    fd_ = -1;
    ::chmod(pattern_.c_str(), 0644);
    if (::rename(pattern_.c_str(), target.c_str()) != 0)
      return common::fail("failed to move the download into place: " + std::string(std::strerror(errno)));
    kept_ = true;
    return {};
  }

 private:
  std::string pattern_;
  int fd_ = -1;
  bool opened_ = false;
  bool kept_ = false;
};

class Progress {
 public:
  // The AppHandle is held by reference and must outlive this object.
  Progress(const commands::AppHandle& app, std::optional<std::uint64_t> channel) : app_(app), channel_(channel) {}
  void set_total(std::uint64_t total) { total_ = total; }
  void add(std::uint64_t bytes) {
    pending_ += bytes;
    const auto now = std::chrono::steady_clock::now();
    if (pending_ >= kProgressBytes || now - last_ >= kProgressInterval) flush(now);
  }
  void flush(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now()) {
    if (pending_ == 0 || !channel_) return;
    // progress is the byte count since the previous message, not a running total; total stays 0
    // when the answer had no Content-Length.
    app_.send_to_channel(*channel_, common::to_json_text({{"progress", pending_}, {"total", total_}}));
    pending_ = 0;
    last_ = now;
  }

 private:
  const commands::AppHandle& app_;
  std::optional<std::uint64_t> channel_;
  std::uint64_t total_ = 0;
  std::uint64_t pending_ = 0;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// Header names are compared case-insensitively, and the length test skips most names before
// lowering. A missing header or a value strtoull cannot read gives 0.
std::uint64_t content_length(const HttpResponse& head) {
  for (const auto& [name, value] : head.headers) {
    if (name.size() != 14) continue;
    std::string lower = name;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "content-length") return std::strtoull(value.c_str(), nullptr, 10);
  }
  return 0;
}

CommandResult download(const commands::CommandCall& call, const AppFolders& folders) {
  auto url = string_arg(call.args, "url");
  if (!url) return url.failure();
  if (!url_allowed(call.access.scopes, *url)) return common::fail(url_not_allowed(*url));
  // filePath wins when both keys are given.
  auto path = string_arg(call.args, call.args.contains("filePath") ? "filePath" : "path");
  if (!path) return path.failure();
  auto target = target_file(folders, *path);
  if (!target) return target.failure();
  HttpRequest request;
  request.url = *url;
  // Header values that are not strings are dropped.
  if (auto headers = optional_arg(call.args, "headers"); headers && headers->is_object())
    for (const auto& [name, value] : headers->items())
      if (value.is_string()) request.headers.emplace_back(name, value.get<std::string>());
  auto channel_arg = optional_arg(call.args, "onProgress");
  Progress progress(call.app, channel_arg ? channel_id(*channel_arg) : std::nullopt);
  PartialFile partial(*target);
  std::string failure;
  // Each redirect target is checked against the same URL scope as the first address.
  auto response = http_perform(
      request, [&call](const std::string& next) { return url_allowed(call.access.scopes, next); },
      [&](const HttpResponse& head) {
        if (head.status < 200 || head.status > 299) {
          failure = "Download failed with status " + std::to_string(head.status) + " for url (" + *url + ")";
          return false;
        }
        // The temporary file is created only after a 2xx head, so a rejected status leaves nothing
        // on disk.
        if (auto opened = partial.open(); !opened) {
          failure = opened.error();
          return false;
        }
        progress.set_total(content_length(head));
        return true;
      },
      [&](const char* data, std::size_t size) {
        if (!partial.write(data, size)) {
          failure = "failed to write file " + target->string() + ": " + std::strerror(errno);
          return false;
        }
        progress.add(size);
        return true;
      });
  // A reason set by a callback is reported in place of the response's own failure.
  if (!failure.empty()) return common::fail(failure);
  if (!response) return response.failure();
  // Sends any progress still pending before the file is moved into place.
  progress.flush();
  if (auto kept = partial.keep_as(*target); !kept) return kept.failure();
  return common::json_null();
}

}  // namespace

std::vector<commands::CommandSpec> download_plugin(const AppFolders& folders) {
  return {plugin_command("upload", "download", CommandKind::task,
                         [folders](const commands::CommandCall& call) { return download(call, folders); })};
}

}  // namespace plugins
