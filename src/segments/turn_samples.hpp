#pragma once
// The samples of a turn held by place, produced only when a consumer needs them.

#include "common/result.hpp"
#include "src/segments/turn_merging.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace velmora_lib::segments {

// The segment samples [first, first + out.size()) of one side's recording.
using SideReader = std::function<common::Status(std::uint8_t side, std::size_t first, std::span<float> out)>;

// The turn's samples in order, in consecutive blocks of at most `buffer`'s size.
common::Status for_each_turn_block(const PieceTurn& turn, const SideReader& read, std::span<float> buffer,
                                   const std::function<common::Status(std::span<const float> block)>& sink);

// All of the turn's samples in `out`, whose room is reused from turn to turn.
common::Status turn_samples(const PieceTurn& turn, const SideReader& read, std::vector<float>& out);

}  // namespace velmora_lib::segments
