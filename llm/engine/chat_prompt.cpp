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

// The message's ids in `room` tokens: its start and its end around the marker, the
// end (where the question is) taking up to kKeptEnd tokens and leaving the start a
// quarter; only the end where the room cannot hold the marker and a token of each.
Ids cut_to(const Ids& message, const Ids& marker, std::size_t room) {
  if (room < marker.size() + 2) return Ids(message.end() - static_cast<long>(room), message.end());
  const std::size_t keep = room - marker.size();
  const std::size_t tail = std::min(kKeptEnd, keep - std::max<std::size_t>(1, keep / 4));
  Ids out(message.begin(), message.begin() + static_cast<long>(keep - tail));
  append(out, marker);
  out.insert(out.end(), message.end() - static_cast<long>(tail), message.end());
  return out;
}

}  // namespace

common::Result<ChatPrompt> build_chat_prompt(const talvex::tokenizer::Encoder& encoder, const EngineConfig& config,
                                             const std::string& message, std::size_t budget, std::size_t context) {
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
  ChatPrompt prompt;
  prompt.ids = before;
  // "user\n" and the message are one text, as the template spells them, when it fits.
  auto user = encode(encoder, user_head + message);
  if (!user) return user.failure();
  if (before.size() + user->size() + after.size() <= budget) {
    append(prompt.ids, *user);
    append(prompt.ids, after);
    return prompt;
  }
  // Too long: the head and the message apart, so the cut falls on the message's own
  // tokens whatever the head's last token would merge with.
  auto head = encode(encoder, user_head);
  if (!head) return head.failure();
  auto body = encode(encoder, message);
  if (!body) return body.failure();
  auto marker = encode(encoder, " … ");
  if (!marker) return marker.failure();
  const std::size_t fixed = before.size() + head->size() + after.size();
  // What the budget leaves the message; where that cannot hold the marker and a token
  // of each end, half of what the context leaves, the other half being the answer's.
  std::size_t room = budget > fixed ? budget - fixed : 0;
  if (room < marker->size() + 2) room = std::max(room, context > fixed ? (context - fixed) / 2 : 0);
  if (fixed >= context || (room == 0 && !body->empty())) {
    return common::fail("Failed to fit the prompt: the chat template alone takes " + std::to_string(fixed) +
                        " tokens, leaving no room for the message in a context of " + std::to_string(context));
  }
  append(prompt.ids, *head);
  if (body->size() <= room) {
    append(prompt.ids, *body);
  } else {
    append(prompt.ids, cut_to(*body, *marker, room));
    prompt.cut = true;
  }
  append(prompt.ids, after);
  return prompt;
}

}  // namespace llm_engine::onnx
