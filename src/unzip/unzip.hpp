#pragma once
// Unpacking a model archive (zip) into a folder: the command `unzip`.
//
// Entries are streamed to disk one at a time, each checked against its CRC-32
// and its recorded size. Stored, Deflate, Deflate64, bzip2, LZMA, PPMd and
// Zstandard entries are read; encrypted entries fail, and so does an archive
// whose entries overlap. Unsafe names are skipped (and reported on standard
// error); links already present inside the target are never followed; setuid,
// setgid and sticky bits are dropped; folder modes are applied once
// everything else is written.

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

std::vector<CommandSpec> unzip_commands();

}  // namespace velmora_lib
