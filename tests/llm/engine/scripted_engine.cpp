/*
 * Stands in for a model by replaying a script read from the config's "script" object.
 * create_scripted_engine parses that object into a Script, logs the creation on the named control,
 * and then returns an engine, returns null, or throws, as "create" asks. Every override of
 * ScriptedLlm goes through enter, which logs the call and may throw per throw_on. response starts
 * an answer and sets the counters; each generate call then adds one piece and may wait at the
 * control's latch, and stoped reports the end once the pieces run out.
 */
#include "tests/llm/engine/scripted_engine.hpp"

#include "llm/engine/engine_registry.hpp"
#include "tests/llm/engine/scripted_control.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <iostream>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

namespace llm_engine::scripted {
namespace {

using MNN::Transformer::LlmContext;
using MNN::Transformer::TuneType;

// Defaults equal the behaviour when a key is absent: control "scripted", creation succeeds, load
// and context succeed, and there are no pieces.
struct Script {
  std::string control = "scripted";
  std::string create = "ok";
  bool load = true;
  bool context = true;
  std::string response_text;
  std::vector<std::string> pieces;
  std::map<std::string, int> throw_on;
  int hold_at_step = 0;
  bool reuse_kv = true;
  std::int32_t current_token = 0;
  std::array<std::int64_t, 6> timings_us{};
};

// A string is taken as-is; an array gives one byte per value, e.g. [0, 255] gives a NUL and a 0xFF
// byte, neither of which a JSON string could easily carry.
std::string piece_bytes(const nlohmann::json& piece) {
  if (piece.is_string()) return piece.get<std::string>();
  std::string bytes;
  for (const auto& value : piece) bytes.push_back(static_cast<char>(value.get<unsigned char>()));
  return bytes;
}

// Throws nlohmann::json::exception on a key of the wrong type.
Script read_script(const nlohmann::json& config) {
  Script script;
  const auto found = config.find("script");
  // A config without "script" runs with every default.
  if (found == config.end()) return script;
  const auto& s = *found;
  // value() keeps the default for an absent key but throws a json exception when the key has the
  // wrong type, which the caller turns into a null engine.
  script.control = s.value("control", script.control);
  script.create = s.value("create", script.create);
  script.load = s.value("load", script.load);
  script.context = s.value("context", script.context);
  script.response_text = s.value("response_text", script.response_text);
  if (s.contains("pieces"))
    for (const auto& piece : s.at("pieces")) script.pieces.push_back(piece_bytes(piece));
  // Replaces the whole map; keys name the calls as enter logs them.
  if (s.contains("throw_on")) script.throw_on = s.at("throw_on").get<std::map<std::string, int>>();
  script.hold_at_step = s.value("hold_at_step", script.hold_at_step);
  script.reuse_kv = s.value("reuse_kv", script.reuse_kv);
  script.current_token = s.value("current_token", script.current_token);
  if (s.contains("timings_us")) script.timings_us = s.at("timings_us").get<std::array<std::int64_t, 6>>();
  return script;
}

// Renders null arguments as "null" in the call log so tests can tell null from empty.
std::string text_or_null(const char* text) { return text == nullptr ? "null" : text; }
std::string stream_or_null(const std::ostream* os) { return os == nullptr ? "null" : "stream"; }

class ScriptedLlm final : public MNN::Transformer::Llm {
 public:
  // script_ is declared before control_, so it is already initialised when control_ looks up its
  // name.
  explicit ScriptedLlm(Script script) : script_(std::move(script)), control_(ScriptControl::named(script_.control)) {}
  // Logs "destroy" so tests can check that the binding released the engine.
  ~ScriptedLlm() override { control_->record("destroy"); }

  bool load() override {
    enter("load", "");
    return script_.load;
  }
  void tuning(TuneType type, std::vector<int> candidates) override {
    std::string list;
    // Joins the candidates with commas, e.g. type 0 with {1, 4} logs "tuning 0 [1,4]".
    for (int c : candidates) list += (list.empty() ? "" : ",") + std::to_string(c);
    enter("tuning", std::to_string(static_cast<int>(type)) + " [" + list + "]");
  }
  bool set_config(const std::string& content) override {
    enter("set_config", content);
    return true;
  }
  void generate_init(std::ostream* os, const char* end_with) override {
    enter("generate_init", "os=" + stream_or_null(os) + " end=" + text_or_null(end_with));
  }
  void response(const std::string& prompt, std::ostream* os, const char* end_with, int max_new_tokens) override;
  void generate(int max_token) override;
  bool stoped() override {
    enter("stoped", "");
    // True before any response and once all pieces are used; with no pieces an answer stops at
    // once.
    return !answering_ || step_ >= script_.pieces.size();
  }
  // Clears the context and the answer count, but not step_ or call_counts_, so throw_on counts
  // over the whole life of the instance.
  void reset() override {
    enter("reset", "");
    context_ = LlmContext{};
    answers_ = 0;
    answering_ = false;
  }
  int getCurrentHistory() const override {
    enter("getCurrentHistory", "");
    return answers_;
  }
  bool reuse_kv() override {
    enter("reuse_kv", "");
    return script_.reuse_kv;
  }
  const LlmContext* getContext() const override {
    enter("getContext", "");
    // Null when the script sets "context" to false, for testing callers that handle a missing
    // context.
    return script_.context ? &context_ : nullptr;
  }

 private:
  // Logs the call, then throws when the script says this call fails.
  void enter(const std::string& name, const std::string& arguments) const {
    // Logged before the throw check, so a failing call still appears in the log.
    control_->record(arguments.empty() ? name : name + " " + arguments);
    const auto it = script_.throw_on.find(name);
    // Only calls named in throw_on are counted; with n = 2 the second call throws and later ones
    // pass, since the count goes past n.
    if (it != script_.throw_on.end() && ++call_counts_[name] == it->second)
      throw std::runtime_error("scripted " + name + " failure");
  }

  Script script_;
  std::shared_ptr<ScriptControl> control_;
  LlmContext context_;
  // Mutable because enter also runs from the const getters.
  mutable std::map<std::string, int> call_counts_;
  std::size_t step_ = 0;
  bool answering_ = false;
  int answers_ = 0;
};

void ScriptedLlm::response(const std::string& prompt, std::ostream* os, const char* end_with, int max_new_tokens) {
  enter("response", prompt + " os=" + stream_or_null(os) + " end=" + text_or_null(end_with) +
                        " max=" + std::to_string(max_new_tokens));
  // The prompt's length in bytes, not tokens.
  context_.prompt_len = static_cast<std::int32_t>(prompt.size());
  // Accumulates over the conversation until reset, together with each generate step.
  context_.all_seq_len += context_.prompt_len;
  context_.gen_seq_len = 0;
  context_.generated_text = script_.response_text;
  context_.timings_us = script_.timings_us;
  context_.current_token = script_.current_token;
  // The response text goes to the stream once, here; the pieces from generate are never written to
  // it.
  if (os != nullptr) *os << script_.response_text;
  // Restarting at step 0 makes every answer replay the pieces from the first, and hold_at_step
  // applies to each answer.
  step_ = 0;
  answering_ = true;
  ++answers_;
}

void ScriptedLlm::generate(int max_token) {
  enter("generate", std::to_string(max_token));
  // Ignores calls outside an answer and after the last piece; max_token is only logged, and each
  // call adds one piece.
  if (!answering_ || step_ >= script_.pieces.size()) return;
  ++step_;
  // Waits before appending, so while held the generated text lacks this step's piece; with
  // hold_at_step 2 the first piece is already there.
  if (static_cast<int>(step_) == script_.hold_at_step) control_->hold();
  context_.generated_text += script_.pieces[step_ - 1];
  ++context_.gen_seq_len;
  ++context_.all_seq_len;
}

}  // namespace

std::unique_ptr<MNN::Transformer::Llm> create_scripted_engine(const std::string& config_path,
                                                              const nlohmann::json& config) {
  Script script;
  // Only json exceptions are caught: a bad script is reported on stderr and yields a null engine.
  try {
    script = read_script(config);
  } catch (const nlohmann::json::exception& e) {
    std::cerr << "LLM engine: bad script in '" << config_path << "': " << e.what() << "\n";
    return nullptr;
  }
  // Logged before "create" is checked, so refused and throwing creations also appear in the log.
  ScriptControl::named(script.control)->record("createLLM " + config_path);
  if (script.create == "throw") throw std::runtime_error("scripted engine failed to start");
  if (script.create == "refuse") return nullptr;
  return std::make_unique<ScriptedLlm>(std::move(script));
}

// Registers the factory under "scripted", the value of config.json's "engine" key.
void install_scripted_engine() { add_engine("scripted", &create_scripted_engine); }

}  // namespace llm_engine::scripted
