#include "src/unzip/unzip.hpp"

#include "src/unzip/target_folder.hpp"
#include "src/unzip/unpack_archive.hpp"
#include "src/unzip/zip_archive.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>

#include <cerrno>
#include <exception>
#include <filesystem>

namespace velmora_lib {

using unzip_detail::os_error;
using unzip_detail::TargetFolder;
using unzip_detail::ZipArchive;

common::JsonText to_json_text(const UnzipResult& result) {
  nlohmann::ordered_json json;
  json["success"] = result.success;
  json["message"] = result.message;
  json["files_extracted"] = result.files_extracted;
  return common::JsonText{json.dump()};
}

common::Result<UnzipResult> unzip(const std::string& filename, const std::string& folder) {
  const int fd = ::open(filename.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return common::fail("Failed to open zip file: " + os_error(errno));
  auto archive = ZipArchive::read(fd);
  if (!archive) return common::fail("Failed to read zip archive: " + archive.error());
  TargetFolder target{std::filesystem::path(folder)};
  if (auto unpacked = unpack_archive(*archive, folder, target); !unpacked) return unpacked.failure();
  const auto n = static_cast<std::uint64_t>(archive->entries().size());
  return UnzipResult{true, "Successfully extracted " + std::to_string(n) + " files", n};
}

std::vector<CommandSpec> unzip_commands() {
  return {{"unzip",
           CommandKind::task,
           {{"filename", ArgType::string}, {"folder", ArgType::string}},
           [](const nlohmann::json& args, AppHandle& app) -> CommandResult {
             auto filename = args["filename"].get<std::string>();
             auto folder = args["folder"].get<std::string>();
             auto job = app.runtime().spawn_blocking([filename, folder] { return unzip(filename, folder); });
             try {
               auto result = job.get();
               if (!result) return result.failure();
               return to_json_text(*result);
             } catch (const std::exception& e) {
               return common::fail(std::string("Task join error: ") + e.what());
             }
           },
           nullptr}};
}

}  // namespace velmora_lib
