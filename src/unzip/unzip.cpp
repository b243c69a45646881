/*
 * Runs the zip unpacker, reports the entry count it returns in a success message, and serialises
 * the result with a fixed key order.
 */
#include "src/unzip/unzip.hpp"

#include "archive/zip/zip.hpp"

#include <nlohmann/json.hpp>

#include <exception>

namespace velmora_lib {

common::JsonText to_json_text(const UnzipResult& result) {
  // ordered_json keeps insertion order, which gives the key order the header states.
  nlohmann::ordered_json json;
  json["success"] = result.success;
  json["message"] = result.message;
  json["files_extracted"] = result.files_extracted;
  return common::JsonText{json.dump()};
}

common::Result<UnzipResult> unzip(const std::string& filename, const std::string& folder) {
  auto unpacked = archive::zip::unpack(filename, folder);
  // A failure of the unpacker passes through unchanged, with no partial count.
  if (!unpacked) return unpacked.failure();
  const std::uint64_t n = *unpacked;
  return UnzipResult{true, "Successfully extracted " + std::to_string(n) + " files", n};
}

std::vector<commands::CommandSpec> unzip_commands() {
  return {{"unzip",
           commands::CommandKind::task,
           {{"filename", commands::ArgType::string}, {"folder", commands::ArgType::string}},
           [](const commands::CommandCall& call) -> commands::CommandResult {
             auto filename = call.args["filename"].get<std::string>();
             auto folder = call.args["folder"].get<std::string>();
             // The paths are captured by value because the job runs on a thread of the blocking
             // pool.
             auto job = call.app.runtime().spawn_blocking([filename, folder] { return unzip(filename, folder); });
             try {
               // get() blocks the command until the job ends. An exception thrown from it becomes
               // a failure instead of escaping the command.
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
