// plugin:fs commands on open files, held by resource id: create, open, read,
// write, seek, fstat, ftruncate and the line reader.

#include "platform/plugins/byte_list.hpp"
#include "platform/plugins/fs_context.hpp"
#include "platform/plugins/plugin_args.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace plugins {
namespace {

namespace fs = std::filesystem;
using commands::CommandKind;
using commands::CommandResult;

// Owns one descriptor and closes it when destroyed; copying is deleted so it is closed once, when
// the resource table's last shared reference goes.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() { ::close(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Lines of a text file, read one call at a time.
struct LineReader {
  // pending holds bytes read past the last returned line, and at_end is set once read returned 0.
  explicit LineReader(int fd) : file(fd) {}
  OpenFile file;
  std::string pending;
  bool at_end = false;
};

// The most one read, or one line, hands the page; its answer text takes up to
// four bytes per byte.
constexpr std::size_t kMaxChunk = 16u << 20;

std::string errno_text() { return std::strerror(errno); }

// Mode 0666 matters only when the flags create the file, and the process umask still applies; the
// answer is the new resource id.
CommandResult open_path(const commands::CommandCall& call, const FsContext& context, int flags) {
  auto path = fs_path(call, context, "path", "baseDir");
  if (!path) return path.failure();
  const int fd = ::open(path->c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) return common::fail("failed to open file " + path->string() + ": " + errno_text());
  return common::to_json_text(context.resources->add(std::make_shared<OpenFile>(fd)));
}

// append implies write, and read defaults to true only when not writing. Examples: {} gives
// O_RDONLY, {write: true} gives O_WRONLY, {append: true, read: true} gives O_RDWR|O_APPEND;
// createNew adds O_EXCL, so it fails when the file exists.
int open_flags(const nlohmann::json& args) {
  const bool append = option_flag(args, "append", false);
  const bool write = option_flag(args, "write", false) || append;
  const bool read = option_flag(args, "read", !write);
  int flags = read && write ? O_RDWR : (write ? O_WRONLY : O_RDONLY);
  if (append) flags |= O_APPEND;
  if (option_flag(args, "truncate", false)) flags |= O_TRUNC;
  if (option_flag(args, "create", false)) flags |= O_CREAT;
  if (option_flag(args, "createNew", false)) flags |= O_CREAT | O_EXCL;
  return flags;
}

template <class T>
common::Result<std::shared_ptr<T>> resource_arg(const commands::CommandCall& call, const FsContext& context) {
  // A rid that is absent or not a count is reported as missing; an id the table cannot give as T
  // is reported as invalid.
  auto rid = optional_arg(call.args, "rid");
  auto id = rid ? count_value(*rid) : std::nullopt;
  if (!id) return common::fail("missing required key rid");
  auto resource = context.resources->get<T>(*id);
  if (!resource) return common::fail("resource id " + rid->dump() + " is invalid");
  return resource;
}

std::uint64_t number_arg(const commands::CommandCall& call, const char* key) {
  auto value = optional_arg(call.args, key);
  auto count = value ? count_value(*value) : std::nullopt;
  // A missing or non-count value reads as 0.
  return count.value_or(0);
}

CommandResult read_some(const commands::CommandCall& call, const FsContext& context) {
  auto file = resource_arg<OpenFile>(call, context);
  if (!file) return file.failure();
  // len is capped at kMaxChunk; one read may return fewer bytes than asked, and 0 at the end of
  // the file.
  std::vector<unsigned char> buffer(std::min<std::uint64_t>(number_arg(call, "len"), kMaxChunk));
  const auto n = ::read((*file)->fd(), buffer.data(), buffer.size());
  if (n < 0) return common::fail("failed to read file: " + errno_text());
  // The answer pairs the bytes with their count, e.g. reading bytes 1, 2, 3 gives [[1,2,3],3].
  common::JsonText answer{"["};
  append_byte_list(answer.text, buffer.data(), static_cast<std::size_t>(n));
  answer.text += "," + std::to_string(n) + "]";
  return answer;
}

CommandResult write_some(const commands::CommandCall& call, const FsContext& context) {
  auto file = resource_arg<OpenFile>(call, context);
  if (!file) return file.failure();
  auto data = optional_arg(call.args, "data");
  if (!data || !data->is_array()) return common::fail("missing required key data");
  std::vector<unsigned char> bytes;
  // Every byte is checked before anything is written, so invalid data leaves the file untouched.
  for (const auto& b : *data) {
    auto byte = count_value(b);
    if (!byte || *byte > 255) return common::fail("invalid byte in data");
    bytes.push_back(static_cast<unsigned char>(*byte));
  }
  // One write call; the answer is the count it wrote, which can be less than the data given.
  const auto n = ::write((*file)->fd(), bytes.data(), bytes.size());
  if (n < 0) return common::fail("failed to write file: " + errno_text());
  return common::to_json_text(n);
}

CommandResult seek(const commands::CommandCall& call, const FsContext& context) {
  auto file = resource_arg<OpenFile>(call, context);
  if (!file) return file.failure();
  auto offset = optional_arg(call.args, "offset");
  const auto whence_number = number_arg(call, "whence");
  // whence 1 counts from the current position, 2 from the end, any other value, a missing one
  // included, from the start.
  const int whence = whence_number == 1 ? SEEK_CUR : (whence_number == 2 ? SEEK_END : SEEK_SET);
  const off_t position =
      ::lseek((*file)->fd(), offset && offset->is_number_integer() ? offset->get<off_t>() : 0, whence);
  if (position < 0) return common::fail("failed to seek: " + errno_text());
  // The answer is the new offset from the start of the file.
  return common::to_json_text(position);
}

CommandResult fstat_file(const commands::CommandCall& call, const FsContext& context) {
  auto file = resource_arg<OpenFile>(call, context);
  if (!file) return file.failure();
  struct stat info {};
  if (::fstat((*file)->fd(), &info) != 0) return common::fail("failed to get metadata: " + errno_text());
  return common::to_json_text(file_info(info));
}

CommandResult ftruncate_file(const commands::CommandCall& call, const FsContext& context) {
  auto file = resource_arg<OpenFile>(call, context);
  if (!file) return file.failure();
  // A missing len truncates the file to empty.
  if (::ftruncate((*file)->fd(), static_cast<off_t>(number_arg(call, "len"))) != 0)
    return common::fail("failed to truncate: " + errno_text());
  return common::json_null();
}

CommandResult open_lines(const commands::CommandCall& call, const FsContext& context) {
  auto path = fs_path(call, context, "path", "baseDir");
  if (!path) return path.failure();
  const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return common::fail("failed to open file " + path->string() + ": " + errno_text());
  // Lines are held as a LineReader resource, a type separate from OpenFile.
  return common::to_json_text(context.resources->add(std::make_shared<LineReader>(fd)));
}

// The next line without its line end, or null once the file is read.
CommandResult next_line(const commands::CommandCall& call, const FsContext& context) {
  auto reader = resource_arg<LineReader>(call, context);
  if (!reader) return reader.failure();
  auto& r = **reader;
  for (;;) {
    // A complete line is taken from pending first, so one read can serve several calls.
    if (auto end = r.pending.find('\n'); end != std::string::npos) {
      auto line = r.pending.substr(0, end);
      r.pending.erase(0, end + 1);
      // A trailing carriage return is dropped, so "a\r\nb" yields "a", then "b", then null.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return common::JsonText{nlohmann::json(line).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
    }
    // After the end, a last line without a line end is returned once, and every later call answers
    // null.
    if (r.at_end) {
      if (r.pending.empty()) return common::json_null();
      auto line = std::move(r.pending);
      r.pending.clear();
      return common::JsonText{nlohmann::json(line).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
    }
    // With more than kMaxChunk bytes and no line end, the call fails instead of growing pending
    // further.
    if (r.pending.size() > kMaxChunk)
      return common::fail("failed to read file: a line is longer than " + std::to_string(kMaxChunk >> 20) + " MiB");
    char chunk[65536];
    const auto n = ::read(r.file.fd(), chunk, sizeof chunk);
    if (n < 0) return common::fail("failed to read file: " + errno_text());
    // The end-of-file read appends nothing; the next pass takes the at_end branch.
    if (n == 0) r.at_end = true;
    r.pending.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace

// Each handler copies context, whose resources pointer is shared, so every command sees the same
// open-file table.
std::vector<commands::CommandSpec> fs_file_commands(const FsContext& context) {
  std::vector<commands::CommandSpec> commands;
  // create opens read-write, creating the file or truncating an existing one.
  commands.push_back(plugin_command("fs", "create", CommandKind::task, [context](const commands::CommandCall& call) {
    return open_path(call, context, O_RDWR | O_CREAT | O_TRUNC);
  }));
  commands.push_back(plugin_command("fs", "open", CommandKind::task, [context](const commands::CommandCall& call) {
    return open_path(call, context, open_flags(call.args));
  }));
  commands.push_back(fs_command("read", context, read_some));
  commands.push_back(fs_command("write", context, write_some));
  commands.push_back(fs_command("seek", context, seek));
  commands.push_back(fs_command("fstat", context, fstat_file));
  commands.push_back(fs_command("ftruncate", context, ftruncate_file));
  commands.push_back(fs_command("read_text_file_lines", context, open_lines));
  commands.push_back(fs_command("read_text_file_lines_next", context, next_line));
  return commands;
}

}  // namespace plugins
