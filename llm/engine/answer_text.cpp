#include "llm/engine/answer_text.hpp"

#include <algorithm>

namespace llm_engine::onnx {
namespace {

// Bytes at the end of `text` that begin a character whose remaining bytes are missing.
std::size_t incomplete_tail(std::string_view text) {
  const std::size_t look = std::min<std::size_t>(text.size(), 3);
  for (std::size_t back = 1; back <= look; ++back) {
    const auto byte = static_cast<unsigned char>(text[text.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // continuation byte: look further back
    std::size_t length = 1;
    if ((byte & 0xE0) == 0xC0)
      length = 2;
    else if ((byte & 0xF0) == 0xE0)
      length = 3;
    else if ((byte & 0xF8) == 0xF0)
      length = 4;
    return length > back ? back : 0;
  }
  return 0;
}

// The longest tail of `text` that is a proper beginning of `marker`.
std::size_t marker_start_tail(std::string_view text, std::string_view marker) {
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
      shown += held_.substr(0, at);
      held_.clear();
      return true;
    }
  }
  std::size_t keep = incomplete_tail(held_);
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
