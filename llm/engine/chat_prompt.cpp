#include "llm/engine/chat_prompt.hpp"

#include <algorithm>

namespace llm_engine::onnx {
namespace {

using Ids = std::vector<std::int32_t>;
constexpr std::size_t kKeptEnd = 256;

common::Result<Ids> encode(const talvex::tokenizer::Encoder& encoder, const std::string& text) {
  auto ids = encoder.encode_plain(text);
  if (!ids) return common::fail("Failed to tokenize the prompt: " + ids.error());
  return Ids(ids->begin(), ids->end());
}

common::Result<std::int32_t> control_id(const talvex::tokenizer::Encoder& encoder, const char* token) {
  const auto id = encoder.token_id(token);
  if (!id) return common::fail(std::string("the tokenizer has no \"") + token + "\" for the chat template");
  return static_cast<std::int32_t>(*id);
}

void append(Ids& to, const Ids& from) { to.insert(to.end(), from.begin(), from.end()); }

// The message's ids with enough of the middle replaced by the marker to lose `excess`.
Ids cut_middle(const Ids& message, const Ids& marker, std::size_t excess) {
  const std::size_t keep = message.size() > excess + marker.size() ? message.size() - excess - marker.size() : 0;
  const std::size_t tail = std::min(kKeptEnd, keep / 2);
  Ids out(message.begin(), message.begin() + static_cast<long>(keep - tail));
  append(out, marker);
  out.insert(out.end(), message.end() - static_cast<long>(tail), message.end());
  return out;
}

}  // namespace

common::Result<ChatPrompt> build_chat_prompt(const talvex::tokenizer::Encoder& encoder, const EngineConfig& config,
                                             const std::string& message, std::size_t budget) {
  Ids before;
  Ids after;
  std::string user_head;
  if (config.chat_template == ChatTemplate::chatml) {
    auto start = control_id(encoder, "<|im_start|>");
    if (!start) return start.failure();
    auto end = control_id(encoder, "<|im_end|>");
    if (!end) return end.failure();
    auto newline = encode(encoder, "\n");
    if (!newline) return newline.failure();
    if (config.system_prompt) {
      auto system = encode(encoder, "system\n" + *config.system_prompt);
      if (!system) return system.failure();
      before.push_back(*start);
      append(before, *system);
      before.push_back(*end);
      append(before, *newline);
    }
    before.push_back(*start);
    user_head = "user\n";
    auto assistant = encode(encoder, "assistant\n");
    if (!assistant) return assistant.failure();
    after.push_back(*end);
    append(after, *newline);
    after.push_back(*start);
    append(after, *assistant);
  }
  // "user\n" and the message are one text, as the template spells them.
  auto head = encode(encoder, user_head);
  if (!head) return head.failure();
  auto user = encode(encoder, user_head + message);
  if (!user) return user.failure();
  const bool head_kept = user->size() >= head->size() && std::equal(head->begin(), head->end(), user->begin());
  Ids body = head_kept ? Ids(user->begin() + static_cast<long>(head->size()), user->end()) : Ids{};
  ChatPrompt prompt;
  const std::size_t fixed = before.size() + head->size() + after.size();
  if (head_kept && fixed + body.size() > budget) {
    auto marker = encode(encoder, " … ");
    if (!marker) return marker.failure();
    body = cut_middle(body, *marker, fixed + body.size() - std::min(budget, fixed + body.size()));
    prompt.cut = true;
  }
  prompt.ids = std::move(before);
  if (head_kept) {
    append(prompt.ids, *head);
    append(prompt.ids, body);
  } else {
    append(prompt.ids, *user);
  }
  append(prompt.ids, after);
  return prompt;
}

}  // namespace llm_engine::onnx
