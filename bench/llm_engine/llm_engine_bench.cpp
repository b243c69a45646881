// Benchmark of the ONNX Runtime language-model engine on graphs of
// Qwen2.5-0.5B's shape with random weights (tools/make_llm_bench_model.py,
// generated on first use into <build>/fixtures/llm_bench and kept): prefill and
// decode tokens per second and peak memory, for q4, int8 and fp32, after a short
// and a long prompt, pinned to four cores: the engine chooses its threads and
// spinning from the idle ones as it does in the app, the plain loop runs four
// spinning threads; a "busy" pair runs beside neighbours spinning on three of the cores. q4 also in the GroupQueryAttention layout with
// one shared key/value buffer ("q4 gqa", the same weights), beside the common
// layout whose cache grows by a copy each token. Under each engine row, an "ort"
// row: a plain ONNX Runtime loop on the same graph (plain_onnx_loop.hpp), so the
// engine's own overhead shows. Each run is its own child process, so its peak
// resident size is its own. The "cores" column is the CPU time of the prompt and the
// answer over their wall time: how much of the four cores a busy machine left the row.
//
// Full run: 24 layers, vocabulary 151936, prompts of 128 and 4096 tokens, 64
// answer tokens, and a meeting's 12,000-token prompt on the q4 gqa graph (the time
// to its first token). --quick (CI): 2 layers, vocabulary 32768, prompts of 128 and
// 512 tokens, a 1,024-token meeting, 16 answer tokens; those figures are not comparable with the targets.
//
// Also, in both runs: byte-pair encoding of 1 MB of letters without a blank (one
// piece for the pre-tokenizer) with the real-size Qwen3 tokenizer, fetched as the
// encoder tests fetch it.

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/isolated_run.hpp"
#include "bench/llm_engine/plain_onnx_loop.hpp"
#include "bench/machine_state.hpp"
#include "llm/engine/llm_engine.hpp"
#include "text/tokenizer/encoder.hpp"

namespace {

namespace fs = std::filesystem;

struct Plan {
  int layers;
  int vocab;
  std::vector<int> prompts;
  int meeting_prompt;  // an hour's transcript
  int answer_tokens;
};

struct Graph {
  const char* precision;
  const char* layout;  // "concat" or "gqa"
  const char* label;
};

struct Figures {
  double load_ms = 0, prefill_tps = 0, decode_tps = 0, peak_mb = 0, first_token_s = 0;
  double cores_used = 0;  // CPU time over wall time of the prompt and the answer: what the machine gave
  std::optional<double> sample_ms_per_token;  // none: the plain loop has no sampler to time
  int prompt_tokens = 0, answer_tokens = 0;
  bool ok = false;
};

const fs::path kModels = fs::path(VELMORA_FIXTURE_DIR) / "llm_bench";
const fs::path kGenerator = fs::path(VELMORA_SOURCE_DIR) / "tools/make_llm_bench_model.py";

// The model file, made when missing or older than its generator; a gqa graph has a
// folder of its own for the genai_config.json beside it.
bool ensure_model(const Graph& graph, const Plan& plan, fs::path& model) {
  const std::string sizes = std::to_string(plan.layers) + "l_" + std::to_string(plan.vocab) + "v";
  const std::string precision = graph.precision;
  model = std::string(graph.layout) == "gqa" ? kModels / (precision + "_gqa_" + sizes) / "model.onnx"
                                             : kModels / (precision + "_" + sizes + ".onnx");
  std::error_code ec;
  if (fs::exists(model, ec) && fs::last_write_time(model, ec) > fs::last_write_time(kGenerator, ec)) return true;
  fs::create_directories(model.parent_path(), ec);
  const std::string command = std::string(VELMORA_PYTHON) + " '" + kGenerator.string() + "' '" + model.string() + "' " +
                              precision + " " + std::to_string(plan.layers) + " " + std::to_string(plan.vocab) + " " +
                              graph.layout;
  std::cout << "generating " << fs::relative(model, kModels).string() << " ...\n" << std::flush;
  return std::system(command.c_str()) == 0;
}

fs::path write_config(const fs::path& model, const Plan& plan, int prompt_tokens) {
  nlohmann::json config = {
      {"engine", "onnxruntime"},
      {"model_file", model.string()},
      // Any byte-level tokenizer with fewer ids than the model does for timing.
      {"tokenizer_file", (fs::path(VELMORA_SOURCE_DIR) / "tests/llm/engine/tiny_llm/tokenizer.json").string()},
      {"chat_template", "none"},
      {"context_length", prompt_tokens + plan.answer_tokens + 8},
      {"max_new_tokens", plan.answer_tokens},
      {"prefill_chunk", 128},
      {"stop_token_ids", {2147483647}},  // none: random weights must not end the answer early
  };
  const fs::path path = model.parent_path() / (model.stem().string() + "_config.json");
  std::ofstream(path) << config.dump(1);
  return path;
}

// In the child: one load, one prompt, the answer.
Figures run_engine(const fs::path& config, int prompt_tokens) {
  Figures figures;
  std::unique_ptr<MNN::Transformer::Llm, void (*)(MNN::Transformer::Llm*)> llm(
      MNN::Transformer::Llm::createLLM(config.string()), &MNN::Transformer::Llm::destroy);
  if (!llm || !llm->load()) return figures;
  llm->generate_init(nullptr, nullptr);
  std::string prompt;
  for (int i = 0; i < prompt_tokens / 2; ++i) prompt += " x";  // two tokens each: " " and "x"
  std::ostringstream discarded;
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = bench::cpu_seconds();
  llm->response(prompt, &discarded, nullptr, 0);
  while (!llm->stoped()) llm->generate(1);
  figures.cores_used = (bench::cpu_seconds() - cpu_start) /
                       std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto* context = llm->getContext();
  figures.load_ms = static_cast<double>(context->timings_us[0]) / 1000.0;
  figures.prompt_tokens = context->prompt_len;
  figures.answer_tokens = context->gen_seq_len;
  figures.prefill_tps = context->prompt_len / (static_cast<double>(context->timings_us[3]) / 1e6);
  figures.first_token_s = static_cast<double>(context->timings_us[1] + context->timings_us[3]) / 1e6;
  // The last answer token is not fed back, so the answer took one decode step less.
  figures.decode_tps = (context->gen_seq_len - 1) / (static_cast<double>(context->timings_us[4]) / 1e6);
  figures.sample_ms_per_token = static_cast<double>(context->timings_us[5]) / 1000.0 / context->gen_seq_len;
  figures.ok = true;
  return figures;
}

// In the child: the same prompt and answer lengths through the plain loop; it samples
// by argmax, which is not timed.
Figures run_peer(const fs::path& model, const Plan& plan, int prompt_tokens) {
  Figures figures;
  const auto times = bench::run_plain_onnx_loop(model, prompt_tokens, plan.answer_tokens);
  if (!times) {
    std::cerr << times.error() << "\n";
    return figures;
  }
  figures.load_ms = times->load_s * 1000.0;
  figures.prompt_tokens = prompt_tokens;
  figures.answer_tokens = plan.answer_tokens;
  figures.prefill_tps = prompt_tokens / times->prefill_s;
  figures.first_token_s = times->prefill_s;
  figures.decode_tps = (plan.answer_tokens - 1) / times->decode_s;
  figures.cores_used = times->run_cpu_s / times->run_s;
  figures.ok = true;
  return figures;
}

// A run in a child process, so that its peak resident size is its own.
template <typename Run>
Figures figures_in_child(Run run) {
  const auto result = bench::run_in_child(run);
  if (!result) return {};
  Figures figures = result->value;
  figures.peak_mb = static_cast<double>(result->peak_rss_kib) / 1024.0;
  return figures;
}

// The bench and its neighbours on the first four cores it may use, so that "busy" means
// the same on any machine.
std::vector<int> pin_to_four_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cores;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cores;
  cpu_set_t four;
  CPU_ZERO(&four);
  for (int core = 0; core < CPU_SETSIZE && cores.size() < 4; ++core)
    if (CPU_ISSET(core, &set)) {
      CPU_SET(core, &four);
      cores.push_back(core);
    }
  sched_setaffinity(0, sizeof four, &four);
  return cores;
}

// Processes that spin on the bench's cores while it lives, ended by their ids.
class Neighbours {
 public:
  explicit Neighbours(int count) {
    for (int i = 0; i < count; ++i) {
      const pid_t child = ::fork();
      if (child == 0) {
        for (;;) asm volatile("" ::: "memory");
      }
      if (child > 0) pids_.push_back(child);
    }
  }
  Neighbours(const Neighbours&) = delete;
  Neighbours& operator=(const Neighbours&) = delete;
  ~Neighbours() {
    for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }

 private:
  std::vector<pid_t> pids_;
};

// One line: the time to encode 1 MB of letters (target: under a second).
void bpe_line() {
  const fs::path folder = fs::path(VELMORA_FIXTURE_DIR) / "qwen3_tokenizer";
  const std::string fetch =
      "bash '" + std::string(VELMORA_SOURCE_DIR) + "/tools/fetch_qwen3_tokenizer.sh' '" + folder.string() + "' >&2";
  if (std::system(fetch.c_str()) != 0) {
    std::cout << "BPE: the Qwen3 tokenizer could not be fetched; no figure\n";
    return;
  }
  auto encoder = talvex::tokenizer::Encoder::from_file(folder / "tokenizer.json");
  if (!encoder) {
    std::cout << "BPE: " << encoder.error() << "\n";
    return;
  }
  // Letters in a fixed pseudo-random order, so that many different merges apply.
  std::string letters(1 << 20, 'a');
  std::uint32_t state = 12345;
  for (char& c : letters) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>('a' + (state >> 16) % 26);
  }
  // Processor time too: on a shared machine the wall time says more about the neighbours.
  const std::clock_t cpu_start = std::clock();
  const auto start = std::chrono::steady_clock::now();
  auto ids = encoder->encode_plain(letters);
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  const double cpu_ms = 1000.0 * static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
  if (!ids) {
    std::cout << "BPE: " << ids.error() << "\n";
    return;
  }
  std::printf(
      "BPE: 1 MB of letters without a blank -> %zu tokens in %.0f ms, %.0f ms of processor time "
      "(target: under 1000 ms)\n",
      ids->size(), took.count(), cpu_ms);
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
  const Plan plan = quick ? Plan{2, 32768, {128, 512}, 1024, 16} : Plan{24, 151936, {128, 4096}, 12000, 64};
  std::cout << "LLM engine benchmark: graphs of Qwen2.5-0.5B's shape, random weights, " << plan.layers
            << " layers, vocabulary " << plan.vocab << ", " << plan.answer_tokens << " answer tokens\n";
  if (quick)
    std::cout << "quick run: 2 of 24 layers, smaller vocabulary and prompts; the figures are not comparable with "
                 "the targets (run without --quick for those)\n";
  bpe_line();
  const std::vector<int> cores = pin_to_four_cores();
  bench::print_machine_state("llm engine bench");
  std::cout << "pinned to " << cores.size() << " cores; the engine chooses its threads and spinning from the idle "
               "ones (its line above each row), the plain loop runs 4 spinning threads\n";
  const double kv_bytes_per_token = 2.0 * plan.layers * 2 * 64 * 4;
  std::printf("%-10s %8s %10s %14s %13s %12s %10s %12s %6s\n", "model", "prompt", "load ms", "prefill tok/s",
              "decode tok/s", "sample ms/t", "peak MB", "cache MB", "cores");
  int failures = 0;
  const auto print_row = [&](const std::string& label, const Figures& f, int prompt) {
    if (!f.ok) {
      std::cout << label << " " << prompt << ": the run failed\n";
      ++failures;
      return;
    }
    char sample[16] = "-";
    if (f.sample_ms_per_token) std::snprintf(sample, sizeof sample, "%.3f", *f.sample_ms_per_token);
    std::printf("%-10s %8d %10.0f %14.1f %13.1f %12s %10.0f %12.1f %6.2f\n", label.c_str(), f.prompt_tokens,
                f.load_ms, f.prefill_tps, f.decode_tps, sample, f.peak_mb,
                kv_bytes_per_token * (f.prompt_tokens + f.answer_tokens) / 1e6, f.cores_used);
  };
  const Graph graphs[] = {
      {"q4", "concat", "q4"}, {"q4", "gqa", "q4 gqa"}, {"int8", "concat", "int8"}, {"fp32", "concat", "fp32"}};
  for (const Graph& graph : graphs) {
    fs::path model;
    if (!ensure_model(graph, plan, model)) {
      std::cout << graph.label << ": the model could not be generated\n";
      ++failures;
      continue;
    }
    for (const int prompt : plan.prompts) {
      const fs::path config = write_config(model, plan, prompt);
      const std::string peer = std::string(graph.label) + " ort";
      const std::pair<std::string, Figures> rows[] = {
          {graph.label, figures_in_child([&] { return run_engine(config, prompt); })},
          {peer, figures_in_child([&] { return run_peer(model, plan, prompt); })}};
      for (const auto& [label, f] : rows) print_row(label, f, prompt);
    }
  }
  // An hour's meeting in the shared-buffer layout: the time to the first token.
  {
    const Graph meeting{"q4", "gqa", "q4 gqa"};
    fs::path model;
    const int prompt = plan.meeting_prompt;
    if (ensure_model(meeting, plan, model)) {
      const fs::path config = write_config(model, plan, prompt);
      const std::pair<std::string, Figures> rows[] = {
          {"meeting", figures_in_child([&] { return run_engine(config, prompt); })},
          {"meeting ort", figures_in_child([&] { return run_peer(model, plan, prompt); })}};
      for (const auto& [label, f] : rows) {
        print_row(label, f, prompt);
        if (f.ok)
          std::printf("%-10s %d-token prompt: first token after %.1f s, then %.1f tok/s\n", label.c_str(),
                      f.prompt_tokens, f.first_token_s, f.decode_tps);
      }
      if (!quick) std::cout << "target (meeting): the first token within 60 s on 4 free cores\n";
    }
  }
  // Busy: neighbours spin on all but one of the bench's cores, engine and plain loop alike.
  {
    const Graph busy{"q4", "gqa", "q4 gqa"};
    fs::path model;
    const int prompt = plan.prompts.front();
    if (ensure_model(busy, plan, model)) {
      const fs::path config = write_config(model, plan, prompt);
      const int neighbours = std::max(1, static_cast<int>(cores.size()) - 1);
      std::cout << "busy: " << neighbours << " spinning neighbours on the bench's cores\n";
      Neighbours running(neighbours);
      print_row("busy", figures_in_child([&] { return run_engine(config, prompt); }), prompt);
      print_row("busy ort", figures_in_child([&] { return run_peer(model, plan, prompt); }), prompt);
    }
  }
  if (!quick)
    std::cout << "targets (q4): decode >= 60 tok/s at the short prompt and >= 30 at 4k, prefill >= 300 tok/s; "
                 "peak memory should grow from the short to the long prompt by about the cache only\n";
  return failures == 0 ? 0 : 1;
}
