// plugin:fs commands on paths: every path is checked against the fs scope
// after it has been made canonical, and the operation uses the canonical path.

#include "platform/plugins/byte_list.hpp"
#include "platform/plugins/fs_context.hpp"
#include "platform/plugins/plugin_args.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace plugins {
namespace {

namespace fs = std::filesystem;
using commands::CommandKind;
using commands::CommandResult;

// The message gives the step, the path and the error text, e.g. "failed to remove /x: No such file
// or directory".
common::Status fail_io(const std::string& step, const fs::path& path, const std::error_code& ec) {
  return common::fail("failed to " + step + " " + path.string() + ": " + ec.message());
}

// What one call reads or writes whole. A file's answer text takes up to four
// bytes per byte (a list of bytes) or six (a text of control characters); data
// to write arrives already parsed, so it is held twice before it is written.
constexpr std::size_t kMaxReadBytes = 16u << 20;
constexpr std::size_t kMaxWriteBytes = 64u << 20;

// Reads the whole file in 64 KiB chunks, retrying on EINTR. A failing fstat or a directory sets
// error before the loop, so no read happens; the descriptor is closed on every path after the
// loop.
common::Result<std::string> read_whole(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return common::fail("failed to open file " + path.string() + ": " + std::strerror(errno));
  struct stat info {};
  std::string bytes;
  int error = ::fstat(fd, &info) != 0 ? errno : (S_ISDIR(info.st_mode) ? EISDIR : 0);
  for (char chunk[65536]; error == 0;) {
    const auto n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    // A file of exactly 16 MiB is read whole; one byte more makes the chunk that crosses the limit
    // set EFBIG, which also ends the loop.
    if (bytes.size() + static_cast<std::size_t>(n) > kMaxReadBytes) error = EFBIG;
    else bytes.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (error == EFBIG)
    return common::fail("failed to read file " + path.string() + ": larger than " +
                        std::to_string(kMaxReadBytes >> 20) + " MiB");
  if (error != 0) return common::fail("failed to read file " + path.string() + ": " + std::strerror(error));
  return bytes;
}

// A missing file is created, and an existing one is either appended to or truncated first. Closing
// before the state check catches failures that appear only when buffered data is flushed.
common::Status write_whole(const fs::path& path, const std::string& data, bool append) {
  std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  if (!out) return common::fail("failed to open file " + path.string() + ": " + std::strerror(errno));
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  out.close();
  if (!out) return common::fail("failed to write file " + path.string());
  return {};
}

// A null data counts as missing. The limit is checked before any conversion, on a string's byte
// length or a list's element count. A string is returned as is; a list must hold whole numbers 0
// to 255, e.g. [104, 105] gives "hi".
common::Result<std::string> data_arg(const nlohmann::json& args) {
  if (!args.is_object() || !args.contains("data") || args["data"].is_null())
    return common::fail("missing required key data");
  const auto* data = &args["data"];  // not copied: it may be large
  const auto size = data->is_string() ? data->get_ref<const std::string&>().size() : data->size();
  if (size > kMaxWriteBytes)
    return common::fail("data to write is larger than " + std::to_string(kMaxWriteBytes >> 20) + " MiB");
  if (data->is_string()) return data->get<std::string>();
  if (!data->is_array()) return common::fail("invalid type for data, expected a string or bytes");
  std::string bytes;
  bytes.reserve(data->size());
  for (const auto& b : *data) {
    auto byte = count_value(b);
    if (!byte || *byte > 255) return common::fail("invalid byte in data");
    bytes.push_back(static_cast<char>(*byte));
  }
  return bytes;
}

// An error while checking reads as false instead of failing the call.
CommandResult exists(const commands::CommandCall& call, const FsContext& context) {
  auto path = fs_path(call, context, "path", "baseDir");
  if (!path) return path.failure();
  std::error_code ec;
  return common::to_json_text(fs::exists(*path, ec));
}

CommandResult make_dir(const commands::CommandCall& call, const FsContext& context) {
  auto path = fs_path(call, context, "path", "baseDir");
  if (!path) return path.failure();
  std::error_code ec;
  // Recursive creation succeeds when the directory already exists; the plain form fails then,
  // because create_directory reports that case as false with no error code.
  if (option_flag(call.args, "recursive", false)) {
    fs::create_directories(*path, ec);
  } else if (!fs::create_directory(*path, ec) && !ec) {
    return common::fail("failed to create directory " + path->string() + ": File exists");
  }
  if (ec) return fail_io("create directory", *path, ec).failure();
  return common::json_null();
}

CommandResult write_text(const commands::CommandCall& call, const FsContext& context) {
  auto path = fs_path(call, context, "path", "baseDir");
  if (!path) return path.failure();
  auto data = data_arg(call.args);
  if (!data) return data.failure();
  // create defaults to true; with create false, a missing file fails here instead of being created
  // by write_whole.
  if (!option_flag(call.args, "create", true) && !fs::exists(*path))
    return common::fail("failed to open file " + path->string() + ": No such file or directory");
  // append defaults to false, so the file's content is replaced.
  if (auto written = write_whole(*path, *data, option_flag(call.args, "append", false)); !written)
    return written.failure();
  return common::json_null();
}

CommandResult read_text(const commands::CommandCall& call, const FsContext& context) {
  auto path = fs_path(call, context, "path", "baseDir");
  if (!path) return path.failure();
  auto text = read_whole(*path);
  if (!text) return text.failure();
  // Invalid UTF-8 reaches the page as replacement characters, not as a failure.
  return common::JsonText{nlohmann::json(*text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

// The answer is a bare list of byte values, e.g. [104,105].
CommandResult read_bytes(const commands::CommandCall& call, const FsContext& context) {
  auto path = fs_path(call, context, "path", "baseDir");
  if (!path) return path.failure();
  auto data = read_whole(*path);
  if (!data) return data.failure();
  common::JsonText answer;
  append_byte_list(answer.text, reinterpret_cast<const unsigned char*>(data->data()), data->size());
  return answer;
}

CommandResult remove_entry(const commands::CommandCall& call, const FsContext& context) {
  // keep leaves a final symbolic link unresolved, so the link is removed, not its target.
  auto path = fs_path(call, context, "path", "baseDir", LastLink::keep);
  if (!path) return path.failure();
  std::error_code ec;
  if (option_flag(call.args, "recursive", false)) {
    // remove_all returns 0 without an error for a path that does not exist, so that case becomes a
    // not-found failure here.
    if (fs::remove_all(*path, ec) == 0 && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
  } else if (!fs::remove(*path, ec) && !ec) {
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
  }
  if (ec) return fail_io("remove", *path, ec).failure();
  return common::json_null();
}

// rename names its base directories either way.
const char* base_key_of(const nlohmann::json& args, const char* key, const char* other) {
  auto options = optional_arg(args, "options");
  return options && options->is_object() && options->contains(key) ? key : other;
}

CommandResult rename_entry(const commands::CommandCall& call, const FsContext& context) {
  // Each side uses the old/new base key when options holds it, otherwise the from/to key; e.g.
  // options with fromPathBaseDir and no oldPathBaseDir makes oldPath use fromPathBaseDir. Both
  // ends keep a final link, so a link is renamed, not its target.
  auto from =
      fs_path(call, context, "oldPath", base_key_of(call.args, "oldPathBaseDir", "fromPathBaseDir"), LastLink::keep);
  if (!from) return from.failure();
  auto to =
      fs_path(call, context, "newPath", base_key_of(call.args, "newPathBaseDir", "toPathBaseDir"), LastLink::keep);
  if (!to) return to.failure();
  std::error_code ec;
  fs::rename(*from, *to, ec);
  // A failure names only the source path.
  if (ec) return fail_io("rename", *from, ec).failure();
  return common::json_null();
}

CommandResult copy_entry(const commands::CommandCall& call, const FsContext& context) {
  // Both paths follow links, so a link's target is copied; an existing destination is overwritten.
  auto from = fs_path(call, context, "fromPath", "fromPathBaseDir");
  if (!from) return from.failure();
  auto to = fs_path(call, context, "toPath", "toPathBaseDir");
  if (!to) return to.failure();
  std::error_code ec;
  fs::copy_file(*from, *to, fs::copy_options::overwrite_existing, ec);
  if (ec) return fail_io("copy", *from, ec).failure();
  return common::json_null();
}

CommandResult read_dir(const commands::CommandCall& call, const FsContext& context) {
  auto path = fs_path(call, context, "path", "baseDir");
  if (!path) return path.failure();
  std::error_code ec;
  nlohmann::json entries = nlohmann::json::array();
  // An error on opening or advancing stops the loop and fails the whole listing; a failing type
  // check on one entry only makes that flag false.
  for (fs::directory_iterator it(*path, ec), end; !ec && it != end; it.increment(ec)) {
    const auto& entry = *it;
    std::error_code ignored;
    entries.push_back({{"name", entry.path().filename().string()},
                       {"isDirectory", entry.is_directory(ignored)},
                       {"isFile", entry.is_regular_file(ignored)},
                       {"isSymlink", entry.is_symlink(ignored)}});
  }
  if (ec) return fail_io("read directory", *path, ec).failure();
  // Names that are not valid UTF-8 reach the page with replacement characters.
  return common::JsonText{entries.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

CommandResult stat_path(const commands::CommandCall& call, const FsContext& context, bool link_itself) {
  // For lstat the final link is kept, so making the path canonical does not resolve the very link
  // whose own metadata is asked for.
  auto path = fs_path(call, context, "path", "baseDir", link_itself ? LastLink::keep : LastLink::follow);
  if (!path) return path.failure();
  struct stat info {};
  const int rc = link_itself ? ::lstat(path->c_str(), &info) : ::stat(path->c_str(), &info);
  if (rc != 0) return common::fail("failed to get metadata of " + path->string() + ": " + std::strerror(errno));
  return common::to_json_text(file_info(info));
}

CommandResult total_size(const commands::CommandCall& call, const FsContext& context) {
  auto path = fs_path(call, context, "path", "baseDir");
  if (!path) return path.failure();
  std::error_code ec;
  // A path that is not a directory, or whose check fails, takes the single-file branch, where
  // file_size reports the error, e.g. for a missing path.
  if (!fs::is_directory(*path, ec)) {
    auto size = fs::file_size(*path, ec);
    if (ec) return fail_io("get size of", *path, ec).failure();
    return common::to_json_text(size);
  }
  std::uintmax_t total = 0;
  // Regular files at any depth are summed; an error in the walk itself fails the whole call.
  for (fs::recursive_directory_iterator it(*path, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    if (it->is_regular_file(ignored)) total += it->file_size(ignored);
  }
  if (ec) return fail_io("get size of", *path, ec).failure();
  return common::to_json_text(total);
}

CommandResult truncate_file(const commands::CommandCall& call, const FsContext& context) {
  auto path = fs_path(call, context, "path", "baseDir");
  if (!path) return path.failure();
  auto len = optional_arg(call.args, "len");
  std::error_code ec;
  // A missing or non-count len truncates to 0 bytes; a len above the current size extends the
  // file.
  fs::resize_file(*path, (len ? count_value(*len) : std::nullopt).value_or(0), ec);
  if (ec) return fail_io("truncate", *path, ec).failure();
  return common::json_null();
}

}  // namespace

// context is copied into the wrapper, so the command keeps its own folders and the shared
// resources pointer.
commands::CommandSpec fs_command(const char* name, const FsContext& context, FsHandler handler) {
  return plugin_command("fs", name, CommandKind::task,
                        [context, handler](const commands::CommandCall& call) { return handler(call, context); });
}

// An absolute path is used as given and ignores the base key; a relative one needs
// options.<base_key> set and not null. The joined path then goes to scoped_path with the call's
// scopes, last choosing whether a final link is followed. Example: "notes/a.txt" with a base that
// resolves to /data/app becomes /data/app/notes/a.txt before the scope check.
common::Result<fs::path> fs_path(const commands::CommandCall& call, const FsContext& context, const char* key,
                                 const char* base_key, LastLink last) {
  auto text = string_arg(call.args, key);
  if (!text) return text.failure();
  fs::path path(*text);
  if (path.is_relative()) {
    auto options = optional_arg(call.args, "options");
    if (!options || !options->is_object() || !options->contains(base_key) || (*options)[base_key].is_null())
      return common::fail("forbidden path: " + *text + " (a relative path needs a base directory)");
    auto base = base_directory(context.folders, (*options)[base_key]);
    if (!base) return base.failure();
    path = *base / path;
  }
  return scoped_path(call.access.scopes, context.folders, path, last);
}

nlohmann::json file_info(const struct stat& info) {
  // Seconds and nanoseconds become milliseconds, e.g. 2 s and 500000000 ns give 2500.
  auto millis = [](const struct timespec& t) { return t.tv_sec * 1000LL + t.tv_nsec / 1000000; };
  return {{"isFile", S_ISREG(info.st_mode)},
          {"isDirectory", S_ISDIR(info.st_mode)},
          {"isSymlink", S_ISLNK(info.st_mode)},
          {"size", static_cast<std::uint64_t>(info.st_size)},
          {"mtime", millis(info.st_mtim)},
          {"atime", millis(info.st_atim)},
          {"birthtime", nullptr},
          {"readonly", (info.st_mode & S_IWUSR) == 0},
          {"mode", info.st_mode},
          {"dev", info.st_dev},
          {"ino", info.st_ino},
          {"nlink", info.st_nlink},
          {"uid", info.st_uid},
          {"gid", info.st_gid},
          {"rdev", info.st_rdev},
          {"blksize", info.st_blksize},
          {"blocks", info.st_blocks}};
}

std::vector<commands::CommandSpec> fs_path_commands(const FsContext& context) {
  std::vector<commands::CommandSpec> commands;
  commands.push_back(fs_command("exists", context, exists));
  commands.push_back(fs_command("mkdir", context, make_dir));
  // write_file shares the write_text_file handler, since data_arg accepts both a string and a byte
  // list.
  commands.push_back(fs_command("write_text_file", context, write_text));
  commands.push_back(fs_command("write_file", context, write_text));
  commands.push_back(fs_command("read_text_file", context, read_text));
  commands.push_back(fs_command("read_file", context, read_bytes));
  commands.push_back(fs_command("remove", context, remove_entry));
  commands.push_back(fs_command("rename", context, rename_entry));
  commands.push_back(fs_command("copy_file", context, copy_entry));
  commands.push_back(fs_command("read_dir", context, read_dir));
  // stat follows a final link, while lstat reports on the link itself.
  commands.push_back(fs_command(
      "stat", context, [](const commands::CommandCall& c, const FsContext& x) { return stat_path(c, x, false); }));
  commands.push_back(fs_command(
      "lstat", context, [](const commands::CommandCall& c, const FsContext& x) { return stat_path(c, x, true); }));
  commands.push_back(fs_command("size", context, total_size));
  commands.push_back(fs_command("truncate", context, truncate_file));
  return commands;
}

}  // namespace plugins
