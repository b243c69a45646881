#ifndef VELMORA_LLM_SHIM_H
#define VELMORA_LLM_SHIM_H
/* The C interface of the language-model engine: fourteen functions with plain
 * symbol names, written against MNN::Transformer::Llm. No function lets an
 * exception out, and every one accepts a null handle (it then does nothing and
 * answers its failure value). */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One engine instance, opaque to callers. */
typedef struct LlmEngineInstance LlmEngineInstance;

/* The engine's figures after an answer; natural alignment, fields in this order. */
typedef struct ContextInfo {
  int32_t prompt_len;
  int32_t gen_seq_len;
  int32_t all_seq_len;
  int64_t engine_value_1; /* first three timing values: not used by the system */
  int64_t engine_value_2;
  int64_t engine_value_3;
  int64_t prefill_us;
  int64_t decode_us;
  int64_t sample_us;
  int32_t current_token;
} ContextInfo;

/* Receives one piece of the answer; answers true to go on, false to stop. */
typedef bool (*LlmPieceCallback)(const char* data, size_t length, void* user);

/* A new instance for the configuration file; null on a null path or any failure. */
LlmEngineInstance* llm_create(const char* config_path);
void llm_destroy(LlmEngineInstance* llm);
/* True once the model is loaded; false on failure. */
bool llm_load(LlmEngineInstance* llm);
/* Tunes with kind 0 over the candidates 1, 5, 10, 20, 30, 50, 100. */
void llm_tune(LlmEngineInstance* llm);
void llm_set_config(LlmEngineInstance* llm, const char* config_text);
/* Generates an answer to the prompt step by step, passing each new piece of the
 * generated text to the callback (may be null). Answers the number of pieces
 * passed on; 0 for a null handle or prompt and when the engine fails (the
 * failure's text is then kept for llm::shim::take_generation_error). */
uint64_t llm_response_stream(LlmEngineInstance* llm, const char* prompt, LlmPieceCallback callback, void* user);
void llm_reset(LlmEngineInstance* llm);
/* True once the answer has ended (also on failure). */
bool llm_stopped(LlmEngineInstance* llm);
bool llm_reuse_kv(LlmEngineInstance* llm);
int32_t llm_get_current_history(LlmEngineInstance* llm);
/* end_marker may be null. */
void llm_generate_init(LlmEngineInstance* llm, const char* end_marker);
void llm_free_string(char* text);
/* Fills the record and answers true; false (record untouched) for a null handle,
 * a null record, no context or a failure. */
bool llm_get_context_info(LlmEngineInstance* llm, ContextInfo* info);
/* The context's generated text up to its first NUL byte, from malloc; release it
 * with llm_free_string. Null for a null handle, no context or a failure. */
char* llm_get_generated_string(LlmEngineInstance* llm);

#ifdef __cplusplus
}
#endif

#endif
