#pragma once
// The engine's peer in the benchmark: the plain ONNX Runtime loop one would write
// for a generated graph, so that the engine's figures have a baseline on the same
// graph. One session as the engine opens it (4 intra-op threads, all graph
// optimisations, spinning workers); the prompt fed in chunks of 128, then greedy
// argmax, each run's present outputs fed back as the next run's past inputs. The
// GroupQueryAttention graph takes such a growing past as well, so there is no
// shared buffer and no binding here, unlike the engine on that graph.

#include <filesystem>

#include "common/result.hpp"

namespace bench {

struct LoopTimes {
  double load_s = 0;     // the session, from the file
  double prefill_s = 0;  // every prompt chunk
  double decode_s = 0;   // answer_tokens - 1 runs: the last answer token is not fed back
  double run_cpu_s = 0;  // CPU time of every thread from the first prompt chunk to the last answer run
  double run_s = 0;      // wall time of the same stretch
};

common::Result<LoopTimes> run_plain_onnx_loop(const std::filesystem::path& model, int prompt_tokens, int answer_tokens);

}  // namespace bench
