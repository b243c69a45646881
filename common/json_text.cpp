/*
 * Wraps the library's compact dump of a value, or of a string, as JsonText.
 */
#include "common/json_text.hpp"

#include <nlohmann/json.hpp>

namespace common {

JsonText to_json_text(const nlohmann::json& value) { return JsonText{value.dump()}; }

JsonText json_string(const std::string& s) { return to_json_text(nlohmann::json(s)); }

}  // namespace common
