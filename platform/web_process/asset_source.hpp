#pragma once
// A GStreamer source for asset addresses, so that the web process's media
// element plays a recording straight from its file, reading only the parts
// that playback and seeking ask for, instead of the page copying it whole
// into a blob first.
//
// It answers the same check as the shell's asset scheme: the address must
// name a regular file below the scope folder once links and ".." are
// resolved; anything else fails to start with a resource error.

#include "common/result.hpp"

#include <filesystem>

namespace web_process {

inline constexpr const char* kAssetSourceName = "velmoraassetsrc";

// Registers the source for the "asset" protocol, serving files below
// `scope_root`. GStreamer must be initialised; one scope per process (a
// second call with another scope fails).
common::Status register_asset_source(const std::filesystem::path& scope_root);

}  // namespace web_process
