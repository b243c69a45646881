// The JSON text writer: the input is a program of writer events, kept well
// formed. Both layouts must read back as the same value, built alongside with
// nlohmann::json, and every float must read back as itself.

#include "common/json_writer.hpp"

#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using common::json::JsonWriter;
using common::json::Layout;
using Json = nlohmann::ordered_json;

constexpr std::size_t kMaxDepth = 64;

// Input bytes as Latin-1 text in UTF-8: every byte value, controls included, and
// always text the reader accepts.
std::string text_of(const std::string& bytes) {
  std::string text;
  for (unsigned char b : bytes) {
    if (b < 0x80) {
      text.push_back(static_cast<char>(b));
    } else {
      text.push_back(static_cast<char>(0xC0 | (b >> 6)));
      text.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return text;
}

void check_float_text(float value) {
  const std::string text = common::json::format_float32(value);
  if (!std::isfinite(value)) {
    if (text != "null") std::abort();
    return;
  }
  if (text.find_first_of(".e") == std::string::npos) std::abort();
  const float back = std::strtof(text.c_str(), nullptr);
  if (std::memcmp(&back, &value, sizeof value) != 0) std::abort();
}

// Writes the same events to both layouts and to the expected value.
class Program {
 public:
  void open(bool object) {
    Json fresh = object ? Json::object() : Json::array();
    Json* at = place(std::move(fresh));
    for (auto* w : {&indented_, &compact_}) object ? w->begin_object() : w->begin_array();
    open_.push_back(at);
  }
  void close() {
    const bool object = open_.back()->is_object();
    for (auto* w : {&indented_, &compact_}) object ? w->end_object() : w->end_array();
    open_.pop_back();
  }
  template <class V>
  void scalar(const V& v, Json expected) {
    place(std::move(expected));
    for (auto* w : {&indented_, &compact_}) w->value(v);
  }
  void null() {
    place(nullptr);
    for (auto* w : {&indented_, &compact_}) w->null();
  }

  void key(const std::string& name) {
    // Unique names, so that the read-back object keeps every member.
    key_ = name + "#" + std::to_string(open_.back()->size());
    for (auto* w : {&indented_, &compact_}) w->key(key_);
  }

  bool in_object() const { return !open_.empty() && open_.back()->is_object(); }
  std::size_t depth() const { return open_.size(); }
  bool started() const { return started_; }

  void check() {
    const std::string indented = indented_.take();
    const std::string compact = compact_.take();
    if (Json::parse(indented) != expected_ || Json::parse(compact) != expected_) std::abort();
    if (compact != without_layout(indented)) std::abort();
  }

 private:
  Json* place(Json value) {
    if (open_.empty()) {
      started_ = true;
      expected_ = std::move(value);
      return &expected_;
    }
    Json& parent = *open_.back();
    if (parent.is_object()) return &(parent[key_] = std::move(value));
    parent.push_back(std::move(value));
    return &parent.back();
  }

  // The indented text with its blanks and line breaks outside strings removed.
  static std::string without_layout(const std::string& text) {
    std::string out;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (in_string) {
        out.push_back(c);
        if (c == '\\')
          out.push_back(text[++i]);
        else if (c == '"')
          in_string = false;
      } else if (c != ' ' && c != '\n') {
        out.push_back(c);
        in_string = c == '"';
      }
    }
    return out;
  }

  JsonWriter indented_{Layout::indented};
  JsonWriter compact_{Layout::compact};
  Json expected_;
  std::vector<Json*> open_;
  std::string key_;
  bool started_ = false;
};

void write_value(FuzzedDataProvider& input, Program& program) {
  switch (input.ConsumeIntegralInRange(0, 6)) {
    case 0:
    case 1:
      if (program.depth() < kMaxDepth) {
        program.open(input.ConsumeBool());
        return;
      }
      [[fallthrough]];
    case 2: {
      const std::string text = text_of(input.ConsumeRandomLengthString(32));
      program.scalar(std::string_view(text), Json(text));
      return;
    }
    case 3: {
      const float f = input.ConsumeFloatingPoint<float>();
      check_float_text(f);
      const std::string text = common::json::format_float32(f);
      program.scalar(f, Json::parse(text));
      return;
    }
    case 4: {
      const auto n = input.ConsumeIntegral<std::uint64_t>();
      program.scalar(n, Json(n));
      return;
    }
    case 5: {
      const auto n = input.ConsumeIntegral<std::int64_t>();
      program.scalar(n, Json(n));
      return;
    }
    default:
      if (input.ConsumeBool())
        program.null();
      else {
        const bool flag = input.ConsumeBool();
        program.scalar(flag, Json(flag));
      }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  // Raw float bits first, so that every value (NaN payloads, denormals) is met.
  if (size >= 4) {
    float f;
    std::memcpy(&f, data, sizeof f);
    check_float_text(f);
  }
  Program program;
  write_value(input, program);
  while (program.depth() > 0) {
    if (input.remaining_bytes() == 0 || input.ConsumeIntegralInRange(0, 3) == 0) {
      program.close();
      continue;
    }
    if (program.in_object()) program.key(text_of(input.ConsumeRandomLengthString(16)));
    write_value(input, program);
  }
  program.check();
  return 0;
}
