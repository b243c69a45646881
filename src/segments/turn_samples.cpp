/*
 * Produces a turn's samples from its pieces: silence pieces are zero-filled, and other pieces are
 * read through the SideReader. for_each_turn_block streams them through a reused buffer to a sink
 * and stops at the first failure. turn_samples fills one vector sized to the turn.
 */
#include "src/segments/turn_samples.hpp"

#include <algorithm>

namespace velmora_lib::segments {

common::Status for_each_turn_block(const PieceTurn& turn, const SideReader& read, std::span<float> buffer,
                                   const std::function<common::Status(std::span<const float> block)>& sink) {
  for (const TurnPiece& piece : turn.pieces) {
    for (std::size_t done = 0; done < piece.count;) {
      // Blocks never cross a piece: a 20000-sample piece with a 16384-sample buffer gives 16384
      // samples, then 3616.
      const std::span<float> block = buffer.first(std::min(buffer.size(), piece.count - done));
      if (piece.side == kSilenceSide) {
        std::fill(block.begin(), block.end(), 0.0f);
      } else if (auto got = read(piece.side, piece.first + done, block); !got) {
        return got;
      }
      if (auto taken = sink(block); !taken) return taken;
      done += block.size();
    }
  }
  return {};
}

common::Status turn_samples(const PieceTurn& turn, const SideReader& read, std::vector<float>& out) {
  out.resize(turn.size);
  std::size_t at = 0;
  for (const TurnPiece& piece : turn.pieces) {
    const std::span<float> place = std::span(out).subspan(at, piece.count);
    if (piece.side == kSilenceSide) {
      std::fill(place.begin(), place.end(), 0.0f);
    } else if (auto got = read(piece.side, piece.first, place); !got) {
      return got;
    }
    at += piece.count;
  }
  return {};
}

}  // namespace velmora_lib::segments
