#include "platform/shell/page_message.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace shell {
namespace {

TEST(PageMessageTest, ParsesWithinItsBoundsAndRefusesBeyondThem) {
  const PageMessageLimits small{1000, 2000};
  auto list_of = [](std::size_t n) {
    std::string text = "[";
    for (std::size_t i = 0; i < n; ++i) text += i > 0 ? ",7" : "7";
    return text + "]";
  };
  struct Case {
    std::string text;
    std::string error;  // empty: parsed as nlohmann::json::parse parses it
  };
  const std::vector<Case> cases = {
      {R"({"cmd":"x","args":{"data":[1,2,3],"path":"a.txt"}})", ""},
      {"[" + std::string(900, ' ') + "]", ""},
      {std::string(1001, ' '), "the page message is larger than 0 MiB"},
      // Few bytes of text, many parsed values: each element takes a slot.
      {list_of(100), ""},
      {list_of(200), "the page message holds more values than fit in 0 MiB"},
      {"[" + std::string(300, '[') + std::string(300, ']') + "]", "the page message holds more values than fit in 0 MiB"},
      {R"({"a":{"b":{"c":{"d":{"e":{"f":{"g":{"h":{"i":{"j":{"k":{"l":{"m":{"n":{"o":{"p":{"q":{"r":{"s":{"t":{"u":{"v":{"w":{"x":{"y":{"z":{"A":{"B":{"C":{"D":{"E":{"F":{"G":0}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}})",
       "the page message holds more values than fit in 0 MiB"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_page_message(c.text, small);
    if (c.error.empty()) {
      ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
      EXPECT_EQ(*parsed, nlohmann::json::parse(c.text)) << c.text;
    } else {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error(), c.error) << c.text;
    }
  }
  // Text that is not JSON is no refusal of a bound: the caller answers it as malformed.
  auto malformed = parse_page_message("{\"cmd\":", small);
  ASSERT_TRUE(malformed);
  EXPECT_TRUE(malformed->is_discarded());
}

TEST(PageMessageTest, TheBoundsHoldThePagesLargestWriteAndNamedLimits) {
  EXPECT_EQ(parse_page_message(std::string(kMaxPageMessageBytes + 1, ' ')).error(),
            "the page message is larger than 80 MiB");
  // A file of 64 MiB written as text fits, with its call around it.
  std::string write = R"({"cmd":"plugin:fs|write_text_file","args":{"path":"a.txt","data":")";
  write += std::string(std::size_t{64} << 20, 'x') + R"("}})";
  auto parsed = parse_page_message(write);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ((*parsed)["args"]["data"].get_ref<const std::string&>().size(), std::size_t{64} << 20);
}

}  // namespace
}  // namespace shell
