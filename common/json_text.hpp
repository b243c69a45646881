#pragma once
// JsonText: a JSON value already written out, compactly, as it reaches the page.
// Commands produce their answers as text so that each can choose its number
// formatting (32-bit floats in transcripts, for one).

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace common {

struct JsonText {
  std::string text;
};

JsonText to_json_text(const nlohmann::json& value);
inline JsonText json_null() { return JsonText{"null"}; }
JsonText json_string(const std::string& s);

}  // namespace common
