#pragma once
// PPMd (zip method 98): PPMd variant I revision 1 behind a 2-byte parameter
// word (order, memory size in MiB, restore method), ending with the model's
// end mark. No library we build on decodes it as a stream, so it is decoded
// here, streamed like the others. The model takes the memory the word asks
// for, at most 256 MiB.

#include "archive/zip/decompressor.hpp"

#include <memory>

namespace archive::zip::detail {

std::unique_ptr<Decompressor> make_ppmd_decoder();

}  // namespace archive::zip::detail
