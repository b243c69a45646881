#pragma once
// The answer's text as it is shown: token bytes go in, and `shown` grows only by
// whole UTF-8 characters. Held back are an incomplete character at the end (at
// most 3 bytes, until its next bytes come) and a tail that could be the start of
// the end marker (until it is seen to be something else). Once the whole marker
// is there, the answer has ended and the marker is dropped.

#include <string>
#include <string_view>

namespace llm_engine::onnx {

class AnswerText {
 public:
  // Starts an answer; an empty marker never ends it.
  void start(std::string end_marker);
  // Adds one token's bytes; true when the answer now ends with the end marker.
  bool add(std::string_view bytes, std::string& shown);
  // Passes on what is still held back (bytes that never became a whole character
  // included), at the end of the answer.
  void finish(std::string& shown);

 private:
  std::string end_marker_;
  std::string held_;
};

}  // namespace llm_engine::onnx
