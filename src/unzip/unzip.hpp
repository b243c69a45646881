#pragma once
// Unpacking a model archive (zip) into a folder: the command `unzip`, over
// the zip reader of archive/zip (which says what is read and what is refused).

#include "commands/command.hpp"
#include "common/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace velmora_lib {

struct UnzipResult {
  bool success = true;
  std::string message;
  std::uint64_t files_extracted = 0;  // entries in the archive's directory, skipped ones included
};

// {"success":..,"message":..,"files_extracted":..} in that order.
common::JsonText to_json_text(const UnzipResult& result);

// Unpacks `filename` into `folder` (both used as given). Blocking: the
// command runs it on the runtime's blocking pool.
common::Result<UnzipResult> unzip(const std::string& filename, const std::string& folder);

std::vector<commands::CommandSpec> unzip_commands();

}  // namespace velmora_lib
