#pragma once
// The unpacking loop of `unpack`: every entry of an open archive, in directory
// order, written below the target folder (or skipped for an unsafe name),
// folder modes last. The first failure ends it with the failure text of its
// step; what was written before stays.

#include "common/result.hpp"
#include "archive/zip/target_folder.hpp"
#include "archive/zip/zip_archive.hpp"

#include <string>

namespace archive::zip::detail {

// `folder` is the target as given, for the progress lines.
common::Status unpack_archive(const ZipArchive& archive, const std::string& folder, TargetFolder& target);

}  // namespace archive::zip::detail
