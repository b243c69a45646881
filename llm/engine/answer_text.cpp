/*
 * Accumulates token bytes in held_ and releases to shown only what can no longer turn out to be
 * part of a split UTF-8 character or of the end marker. start resets both, add releases, and
 * finish flushes.
 */
#include "llm/engine/answer_text.hpp"

#include "common/utf8.hpp"

#include <algorithm>

namespace llm_engine::onnx {
namespace {

// The longest tail of `text` that is a proper beginning of `marker`.
std::size_t marker_start_tail(std::string_view text, std::string_view marker) {
  // Lengths stop one short of the whole marker, which add finds first. The marker must not be
  // empty, because size() - 1 would wrap.
  for (std::size_t length = std::min(text.size(), marker.size() - 1); length > 0; --length)
    if (text.substr(text.size() - length) == marker.substr(0, length)) return length;
  return 0;
}

}  // namespace

void AnswerText::start(std::string end_marker) {
  end_marker_ = std::move(end_marker);
  held_.clear();
}

bool AnswerText::add(std::string_view bytes, std::string& shown) {
  held_ += bytes;
  if (!end_marker_.empty()) {
    const auto at = held_.find(end_marker_);
    if (at != std::string::npos) {
      // Any bytes after the marker are dropped along with it.
      shown += held_.substr(0, at);
      held_.clear();
      return true;
    }
  }
  std::size_t keep = common::utf8::incomplete_tail_length(held_);
  // Example: with marker "<|end|>" and held "Hi<|", keep is 2, so "Hi" is shown and "<|" waits.
  if (!end_marker_.empty()) keep = std::max(keep, marker_start_tail(held_, end_marker_));
  shown += held_.substr(0, held_.size() - keep);
  held_.erase(0, held_.size() - keep);
  return false;
}

void AnswerText::finish(std::string& shown) {
  shown += held_;
  held_.clear();
}

}  // namespace llm_engine::onnx
