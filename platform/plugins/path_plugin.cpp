// plugin:path: base folders and path text operations. No scope: nothing is touched on disk.

#include "platform/plugins/page_plugins.hpp"
#include "platform/plugins/plugin_args.hpp"

#include <filesystem>

namespace plugins {
namespace {

namespace fs = std::filesystem;
using commands::CommandKind;
using commands::CommandResult;

// The cleanup is lexical only: lexically_normal folds "." and ".." without touching disk, trailing
// slashes go except a lone "/", and an empty result becomes ".". E.g. "a/./b/../c/" becomes
// "a/c/", then "a/c".
std::string tidy(const fs::path& path) {
  auto text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text.empty() ? "." : text;
}

// A null or non-array "paths" fails as missing, and one non-string element fails the whole call.
// An empty array gives an empty list.
common::Result<std::vector<std::string>> paths_arg(const nlohmann::json& args) {
  auto paths = optional_arg(args, "paths");
  if (!paths || !paths->is_array()) return common::fail("missing required key paths");
  std::vector<std::string> list;
  for (const auto& p : *paths) {
    if (!p.is_string()) return common::fail("invalid type in paths, expected strings");
    list.push_back(p.get<std::string>());
  }
  return list;
}

using TextOp = std::string (*)(const fs::path&, const nlohmann::json&);

// The operation gets the whole args object as well as the path, so it can read extra keys such as
// "ext".
commands::CommandSpec text_command(const char* name, TextOp op) {
  return plugin_command("path", name, CommandKind::at_once, [op](const commands::CommandCall& call) -> CommandResult {
    auto path = string_arg(call.args, "path");
    if (!path) return path.failure();
    return common::json_string(op(fs::path(*path), call.args));
  });
}

// Works on the tidied path, so "dir/file.txt/" gives "file.txt". ext gets a leading dot when it
// has none, so "txt" and ".txt" both turn "file.txt" into "file". The suffix is cut only from a
// strictly longer name, so ".txt" with ext "txt" stays ".txt".
std::string basename_of(const fs::path& path, const nlohmann::json& args) {
  auto name = fs::path(tidy(path)).filename().string();
  if (auto ext = optional_arg(args, "ext"); ext && ext->is_string()) {
    auto suffix = ext->get<std::string>();
    if (!suffix.empty() && suffix[0] != '.') suffix = "." + suffix;
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      name.resize(name.size() - suffix.size());
  }
  return name;
}

std::string dirname_of(const fs::path& path, const nlohmann::json&) {
  auto parent = fs::path(tidy(path)).parent_path();
  // A path with no parent, such as "file", answers ".", and "/a" gives "/".
  return parent.empty() ? "." : parent.string();
}

std::string extname_of(const fs::path& path, const nlohmann::json&) {
  // Returns the last extension without its dot, e.g. "a/b.tar.gz" gives "gz". ".bashrc" gives ""
  // because std::filesystem counts a leading dot as part of the stem.
  auto ext = fs::path(tidy(path)).extension().string();
  return ext.empty() ? ext : ext.substr(1);
}

std::string normalize_of(const fs::path& path, const nlohmann::json&) { return tidy(path); }

}  // namespace

std::vector<commands::CommandSpec> path_plugin(const AppFolders& folders) {
  std::vector<commands::CommandSpec> commands;
  commands.push_back(plugin_command("path", "resolve_directory", CommandKind::at_once,
                                    [folders](const commands::CommandCall& call) -> CommandResult {
                                      auto directory = optional_arg(call.args, "directory");
                                      if (!directory) return common::fail("missing required key directory");
                                      auto base = base_directory(folders, *directory);
                                      if (!base) return base.failure();
                                      fs::path result = *base;
                                      // A non-string "path" is ignored, and an absolute one
                                      // replaces the base.
                                      if (auto more = optional_arg(call.args, "path"); more && more->is_string())
                                        result /= more->get<std::string>();
                                      return common::json_string(tidy(result));
                                    }));
  commands.push_back(
      plugin_command("path", "join", CommandKind::at_once, [](const commands::CommandCall& call) -> CommandResult {
        auto paths = paths_arg(call.args);
        if (!paths) return paths.failure();
        // joined starts empty, so joining [] answers ".".
        fs::path joined;
        for (const auto& p : *paths) joined /= p;  // an absolute part starts over
        return common::json_string(tidy(joined));
      }));
  commands.push_back(
      plugin_command("path", "resolve", CommandKind::at_once, [](const commands::CommandCall& call) -> CommandResult {
        auto paths = paths_arg(call.args);
        if (!paths) return paths.failure();
        std::error_code ec;
        // ec keeps current_path from throwing. The parts are appended to the working directory,
        // e.g. cwd "/home/u" and ["a", "../b"] give "/home/u/b".
        fs::path resolved = fs::current_path(ec);
        for (const auto& p : *paths) resolved /= p;  // an absolute part starts over
        return common::json_string(tidy(resolved));
      }));
  commands.push_back(text_command("basename", basename_of));
  commands.push_back(text_command("dirname", dirname_of));
  commands.push_back(text_command("extname", extname_of));
  commands.push_back(text_command("normalize", normalize_of));
  commands.push_back(plugin_command("path", "is_absolute", CommandKind::at_once,
                                    [](const commands::CommandCall& call) -> CommandResult {
                                      auto path = string_arg(call.args, "path");
                                      if (!path) return path.failure();
                                      // The test is on the text alone: "~/x" or "./x" answers
                                      // false.
                                      return common::to_json_text(fs::path(*path).is_absolute());
                                    }));
  return commands;
}

}  // namespace plugins
