#pragma once
// The front end's peer: a plain streaming prototype of the same steps, with Velmora's
// own detector, turn merging and merged-recording writer, so that its figure shows what
// the loading and conditioning around them cost when written the simple way. Each side's
// float WAV is read with read(2) in blocks twice (its finite peak, then the gain, the
// 16-bit form and the detector frame by frame); the turns' samples are read back with
// pread(2). It writes no progress lines and takes no levels.

#include <cstddef>
#include <filesystem>

namespace bench::frontend {

// False when a file cannot be read or written; `turns` counts the merged turns.
bool run_streaming_peer(const std::filesystem::path& user, const std::filesystem::path& remote,
                        const std::filesystem::path& merged, std::size_t& turns);

}  // namespace bench::frontend
