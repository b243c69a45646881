/*
 * Adapts the ONNX decoder and a tokenizer encoder to the Llm interface. `load` builds both, and
 * `response` tokenizes a turn, prefills the decoder while keeping the cached prefix it shares with
 * the last turn, and prepares sampling. `generate` then samples one token per step until something
 * ends the answer. cache_ids_ lists the tokens the decoder cache holds so the next turn can find
 * its common prefix, turn_tokens_ feeds the repetition penalty, and stopped_ gates `generate`.
 * Scoped Stopwatch objects add per-step timings into context_.
 */
#include "llm/engine/onnx_engine.hpp"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "common/log.hpp"
#include "llm/engine/answer_text.hpp"
#include "llm/engine/chat_prompt.hpp"
#include "llm/engine/onnx_decoder.hpp"
#include "llm/engine/onnx_engine_config.hpp"
#include "llm/engine/token_sampler.hpp"
#include "text/tokenizer/encoder.hpp"

namespace llm_engine::onnx {
namespace {

using MNN::Transformer::LlmContext;
using MNN::Transformer::TuneType;
using Clock = std::chrono::steady_clock;

// Indices into context_.timings_us; kLoad comes first so reset_turn can zero every slot after it
// and keep the load time across turns.
enum Timing { kLoad, kTokenize, kDetokenize, kPrefill, kDecode, kSample };

// Adds the microseconds between construction and destruction to the referenced counter, so a scope
// is charged even when it leaves by return or by exception.
class Stopwatch {
 public:
  explicit Stopwatch(std::int64_t& total) : total_(total), start_(Clock::now()) {}
  ~Stopwatch() { total_ += std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start_).count(); }
  Stopwatch(const Stopwatch&) = delete;
  Stopwatch& operator=(const Stopwatch&) = delete;

 private:
  // Must outlive the stopwatch; every use here points into context_.timings_us.
  std::int64_t& total_;
  Clock::time_point start_;
};

// Length of the longest common prefix, bounded by the shorter list: {1,2,3} against {1,2,9,4}
// gives 2, and an empty list gives 0.
std::size_t common_prefix(const std::vector<std::int32_t>& a, const std::vector<std::int32_t>& b) {
  const auto mismatch =
      std::mismatch(a.begin(), a.begin() + static_cast<long>(std::min(a.size(), b.size())), b.begin());
  return static_cast<std::size_t>(mismatch.first - a.begin());
}

class OnnxLlm final : public MNN::Transformer::Llm {
 public:
  explicit OnnxLlm(EngineConfig config) : config_(std::move(config)) {}

  // The tokenizer loads first because the decoder is checked against its id count. Members are
  // assigned only when both succeed, so a failed load leaves the earlier encoder and decoder in
  // place.
  bool load() override {
    Stopwatch watch(context_.timings_us[kLoad]);
    auto encoder = talvex::tokenizer::Encoder::from_file(config_.tokenizer_file);
    if (!encoder) return refuse("Failed to load tokenizer " + config_.tokenizer_file.string() + ": " + encoder.error());
    auto decoder = OnnxDecoder::load(config_, encoder->id_count());
    if (!decoder) return refuse(decoder.error());
    encoder_ = std::move(encoder).value();
    decoder_ = std::move(decoder).value();
    return true;
  }

  // Tuning requests are accepted and ignored.
  void tuning(TuneType, std::vector<int>) override {}

  // On failure config_ stays as it was, because merge_engine_settings commits only after every key
  // passes. The new values take effect from the next turn, since tokenize, the sampler and the
  // stop ids read config_ per turn.
  bool set_config(const std::string& content) override {
    auto merged = merge_engine_settings(config_, content);
    if (!merged) common::log::warning("LLM engine: settings not taken: " + merged.error());
    return merged.ok();
  }

  // Stores the end marker used when `response` gets none, and leaves the engine stopped so
  // `generate` does nothing until `response` starts a turn.
  void generate_init(std::ostream*, const char* end_with) override {
    end_marker_ = end_with == nullptr ? "" : end_with;
    reset_turn();
    stopped_ = true;
  }

  // Throws when no model is loaded, when the prompt cannot be built or when a decoder run fails;
  // history_ counts the turn even if prefill then throws. With max_new_tokens of zero or less the
  // turn is only prepared, and the caller drives `generate`.
  void response(const std::string& prompt, std::ostream* os, const char* end_with, int max_new_tokens) override {
    if (!decoder_) throw std::runtime_error("the language model is not loaded");
    reset_turn();
    stopped_ = true;
    auto ids = tokenize(prompt);
    ++history_;
    // Only an empty message without a template has no tokens: its answer is empty.
    if (ids.empty()) return;
    // Prefill leaves the last prompt position's logits in logits_, which the first sample reads.
    prefill(ids);
    turn_tokens_ = ids;
    context_.prompt_len = static_cast<std::int32_t>(ids.size());
    context_.all_seq_len = context_.prompt_len;
    answer_.start(end_with != nullptr ? end_with : end_marker_);
    // A fresh sampler per turn from the current search settings, so a changed seed or temperature
    // applies from the next turn.
    sampler_.emplace(config_.search, encoder_->id_count());
    stop_ids_ = stop_ids();
    stopped_ = false;
    if (max_new_tokens <= 0) return;
    // Only the text added by this generate call is written to os.
    const std::size_t before = context_.generated_text.size();
    generate(max_new_tokens);
    if (os != nullptr) *os << context_.generated_text.substr(before) << std::flush;
  }

  // Runs at most max_token steps and stops early once a step ends the answer.
  void generate(int max_token) override {
    for (int step = 0; step < max_token && !stopped_; ++step) generate_one();
  }

  bool stoped() override { return stopped_; }

  // Empties the decoder cache and its token list together, so the next prompt is fed from its
  // first token.
  void reset() override {
    if (decoder_) decoder_->clear();
    cache_ids_.clear();
    history_ = 0;
    reset_turn();
    context_.current_token = 0;
    stopped_ = true;
  }

  int getCurrentHistory() const override { return history_; }
  bool reuse_kv() override { return config_.reuse_kv; }
  const LlmContext* getContext() const override { return &context_; }

 private:
  static bool refuse(const std::string& message) {
    common::log::warning("LLM engine: " + message);
    return false;
  }

  void reset_turn() {
    context_.prompt_len = context_.gen_seq_len = context_.all_seq_len = context_.reused_prompt_len = 0;
    // Starts at index 1, past kLoad, so only the per-turn timings are zeroed.
    std::fill(context_.timings_us.begin() + 1, context_.timings_us.end(), 0);
    context_.generated_text.clear();
    turn_tokens_.clear();
  }

  // The context length, or less where the model's cache buffer is shorter.
  int context_limit() const { return std::min(config_.context_length, decoder_->capacity()); }

  // The prompt budget is the context minus room for the answer, that room being max_new_tokens
  // capped at half the context and the budget being at least 1. Context 8192 with 1024 new tokens
  // gives 7168; context 1000 with 1024 gives 500.
  std::vector<std::int32_t> tokenize(const std::string& prompt) {
    Stopwatch watch(context_.timings_us[kTokenize]);
    const int context = context_limit();
    const int reserve = std::min(config_.max_new_tokens, context / 2);
    auto built = build_chat_prompt(*encoder_, config_, prompt, static_cast<std::size_t>(std::max(1, context - reserve)),
                                   static_cast<std::size_t>(context));
    if (!built) throw std::runtime_error(built.error());
    if (built->cut)
      common::log::warning("LLM engine: the prompt is longer than the context of " + std::to_string(context) +
                           " tokens; its middle was left out");
    return std::move(built->ids);
  }

  // Keeps the shared cached prefix (at least one token is always fed) and feeds the rest.
  void prefill(const std::vector<std::int32_t>& ids) {
    Stopwatch watch(context_.timings_us[kPrefill]);
    // At most ids.size() - 1 tokens are kept, so the last prompt token is always fed and logits_
    // belong to it. A cache of {5,6,7,8} and a prompt of {5,6,7} share 3 but keep 2, feeding 7
    // again.
    std::size_t keep = config_.reuse_kv ? std::min(common_prefix(cache_ids_, ids), ids.size() - 1) : 0;
    // The decoder may hold fewer positions than cache_ids_ lists; keep never exceeds what it
    // actually has.
    keep = std::min(keep, static_cast<std::size_t>(decoder_->cached()));
    decoder_->truncate(static_cast<int>(keep));
    keep = static_cast<std::size_t>(decoder_->cached());  // 0 when the copy failed
    // The list now matches exactly the kept positions.
    cache_ids_.resize(keep);
    context_.reused_prompt_len = static_cast<std::int32_t>(keep);
    const auto chunk = static_cast<std::size_t>(config_.prefill_chunk);
    // 300 new tokens with a chunk of 128 go as 128, 128 and 44; prefill_chunk is at least 1 by
    // configuration, so the loop always advances.
    for (std::size_t at = keep; at < ids.size(); at += chunk) {
      const std::vector<std::int64_t> piece(ids.begin() + static_cast<long>(at),
                                            ids.begin() + static_cast<long>(std::min(ids.size(), at + chunk)));
      feed(piece);
    }
  }

  // A failed run leaves the decoder cache empty, so the token list is cleared to match, the turn
  // ends with the text so far and the error is thrown.
  void feed(const std::vector<std::int64_t>& tokens) {
    if (auto fed = decoder_->feed(tokens, logits_); !fed) {
      cache_ids_.clear();
      stopped_ = true;
      answer_.finish(context_.generated_text);
      throw std::runtime_error(fed.error());
    }
    cache_ids_.insert(cache_ids_.end(), tokens.begin(), tokens.end());
  }

  // Configured ids win. Only when none are configured are the two chat end tokens looked up, and
  // any the tokenizer lacks are skipped; an empty set leaves only the other limits to end an
  // answer.
  std::unordered_set<std::int32_t> stop_ids() const {
    std::unordered_set<std::int32_t> ids(config_.stop_token_ids.begin(), config_.stop_token_ids.end());
    if (ids.empty())
      for (const char* token : {"<|im_end|>", "<|endoftext|>"})
        if (const auto id = encoder_->token_id(token)) ids.insert(static_cast<std::int32_t>(*id));
    return ids;
  }

  // Window 0 passes the whole turn. A window of N passes the last N tokens: 500 turn tokens with
  // window 64 pass positions 436 to 499.
  std::int32_t sample() {
    Stopwatch watch(context_.timings_us[kSample]);
    const int window = config_.search.repetition_penalty_window;
    const std::size_t from =
        window > 0 && turn_tokens_.size() > static_cast<std::size_t>(window) ? turn_tokens_.size() - window : 0;
    return sampler_->pick(logits_, std::span(turn_tokens_).subspan(from));
  }

  void end_answer() {
    answer_.finish(context_.generated_text);
    stopped_ = true;
  }

  // A stop id ends the answer uncounted and unshown. Any other token is counted and added to the
  // penalty history, and its bytes join the text unless it is special; it is fed only if nothing
  // ends the answer.
  void generate_one() {
    const std::int32_t token = sample();
    context_.current_token = token;
    if (stop_ids_.contains(token)) return end_answer();
    ++context_.gen_seq_len;
    ++context_.all_seq_len;
    turn_tokens_.push_back(token);
    bool marker_seen = false;
    {
      Stopwatch watch(context_.timings_us[kDetokenize]);
      const auto id = static_cast<std::uint32_t>(token);
      if (!encoder_->is_special(id)) marker_seen = answer_.add(encoder_->token_bytes(id), context_.generated_text);
    }
    // The context test ends the answer when feeding would fill the cache: with a limit of 8192 and
    // 8191 positions cached, the token is not fed.
    if (marker_seen || context_.gen_seq_len >= config_.max_new_tokens || decoder_->cached() + 1 >= context_limit())
      return end_answer();
    Stopwatch watch(context_.timings_us[kDecode]);
    feed({token});
  }

  EngineConfig config_;
  std::optional<talvex::tokenizer::Encoder> encoder_;
  std::unique_ptr<OnnxDecoder> decoder_;
  std::optional<TokenSampler> sampler_;
  LlmContext context_;
  std::vector<std::int32_t> cache_ids_;    // the tokens the cache holds, in order
  std::vector<std::int32_t> turn_tokens_;  // this turn's prompt and answer, for the repetition penalty
  // Filled by each successful feed and read by sample.
  std::vector<float> logits_;
  std::unordered_set<std::int32_t> stop_ids_;
  AnswerText answer_;
  std::string end_marker_;
  int history_ = 0;
  // True outside an active turn; generate does nothing while it is set.
  bool stopped_ = true;
};

}  // namespace

// Null, with a logged warning, when the configuration cannot be read; the engine returned still
// needs load().
std::unique_ptr<MNN::Transformer::Llm> create_onnx_engine(const std::string& config_path,
                                                          const nlohmann::json& config) {
  auto read = read_engine_config(config_path, config);
  if (!read) {
    common::log::warning("LLM engine: " + read.error());
    return nullptr;
  }
  return std::make_unique<OnnxLlm>(std::move(read).value());
}

}  // namespace llm_engine::onnx
