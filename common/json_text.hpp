#pragma once
// JsonText: a JSON value already written out, compactly, as it reaches the page.
// Commands produce their answers as text so that each can choose its number
// formatting (32-bit floats in transcripts, for one).

#include <nlohmann/json.hpp>

#include <string>
#include <utility>

namespace common {

struct JsonText {
  std::string text;
};

inline JsonText to_json_text(const nlohmann::json& value) { return JsonText{value.dump()}; }
inline JsonText json_null() { return JsonText{"null"}; }
inline JsonText json_string(const std::string& s) { return to_json_text(nlohmann::json(s)); }

}  // namespace common
