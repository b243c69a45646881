#pragma once
// archive/zip: namespace archive::zip, the zip reader that unpacks model
// archives; it needs only common/ and the compression libraries.
//
// Entries are streamed to disk one at a time, each checked against its CRC-32
// and its recorded size. Stored, Deflate, Deflate64, bzip2, LZMA, PPMd and
// Zstandard entries are read; encrypted entries fail, and so does an archive
// whose entries overlap. Unsafe names are skipped (and reported on standard
// error); links already present inside the target are never followed; setuid,
// setgid and sticky bits are dropped; folder modes are applied once
// everything else is written. A progress line per entry goes to the log.
//
// This is the library's one public header; the others here (the directory,
// the entry reader, the decoders, the target folder and the unpacking loop, in
// archive::zip::detail) are its own.

#include "common/result.hpp"

#include <cstdint>
#include <string>

namespace archive::zip {

// Unpacks the archive `filename` into `folder` (both used as given) and
// answers the number of entries in its directory, skipped ones included.
// The first failure ends it with the failure text of its step; what was
// written before stays. Blocking.
common::Result<std::uint64_t> unpack(const std::string& filename, const std::string& folder);

}  // namespace archive::zip
