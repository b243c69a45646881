#pragma once
// Deflate64 (zip method 9): Deflate with a 64 KiB window, length code 285
// carrying 16 extra bits (lengths 3 to 65,538) and distance codes 30 and 31.
// zlib does not decode it, so it is decoded here, streamed like the others.

#include "archive/zip/decompressor.hpp"

#include <memory>

namespace archive::zip::detail {

std::unique_ptr<Decompressor> make_deflate64_decoder();

}  // namespace archive::zip::detail
