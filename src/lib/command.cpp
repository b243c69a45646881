#include "src/lib/command.hpp"

namespace velmora_lib {

std::vector<unsigned char> byte_array_arg(const nlohmann::json& value) {
  std::vector<unsigned char> bytes;
  bytes.reserve(value.size());
  for (const auto& v : value) bytes.push_back(static_cast<unsigned char>(v.get<unsigned>()));
  return bytes;
}

}  // namespace velmora_lib
