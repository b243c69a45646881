#pragma once
// The scripted engine: an MNN::Transformer::Llm that replays a script from the
// configuration file instead of running a model, so that the binding and the
// commands above it can be tested. Chosen by config.json {"engine": "scripted"}
// once install_scripted_engine has added it to the engine table.
//
// "script" keys (all optional):
//   "control":       name of the ScriptControl that logs every call and holds the latch
//                    (default "scripted")
//   "create":        "ok" | "refuse" (factory answers null) | "throw"
//   "load":          the answer of load() (default true)
//   "context":       false: getContext() answers null
//   "response_text": text that response() puts into the generated text (not streamed)
//   "pieces":        what each generate(1) step adds: a text, or an array of byte
//                    values (invalid UTF-8 and NUL bytes allowed); "" adds nothing.
//                    The answer stops after the last piece.
//   "throw_on":      {"<call>": n}: the n-th call of that name (from 1, counted over the
//                    instance's life) throws std::runtime_error
//   "hold_at_step":  the generate step (from 1, in every answer) that first waits at the
//                    control's latch
//   "reuse_kv", "current_token", "timings_us" (six values): reported as given
// Counters: prompt_len is the prompt's byte length, gen_seq_len the number of generate
// steps of the answer, all_seq_len their sum over the conversation; getCurrentHistory
// counts the answers since the last reset.

#include "llm/engine/llm_engine.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace llm_engine::scripted {

std::unique_ptr<MNN::Transformer::Llm> create_scripted_engine(const std::string& config_path,
                                                              const nlohmann::json& config);

// Adds the engine "scripted" to the process's engine table; later calls do nothing.
void install_scripted_engine();

}  // namespace llm_engine::scripted
