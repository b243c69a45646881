/*
 * Tests common::SystemLibrary against the C library. Opening a missing library and binding a
 * missing symbol must both fail with a message that starts with the library's name and carries the
 * dynamic loader's own wording. A bound strlen must behave as strlen.
 */
#include "common/system_library.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace {

TEST(SystemLibrary, FailuresNameTheLibraryAndCarryTheLoadersCause) {
  struct Case {
    const char* soname;
    const char* function;  // nullptr: the open itself fails
    const char* cause;
  };
  const Case cases[] = {
      {"libvelmora-absent.so.1", nullptr, "cannot open shared object file"},
      {"libc.so.6", "velmora_absent_function", "undefined symbol: velmora_absent_function"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.soname);
    auto library = common::SystemLibrary::open(c.soname);
    std::string message;
    if (c.function == nullptr) {
      ASSERT_FALSE(library);
      message = library.error();
    } else {
      ASSERT_TRUE(library) << library.error();
      int (*fn)() = nullptr;
      auto bound = library->bind(c.function, fn);
      ASSERT_FALSE(bound);
      // A failed bind leaves the caller's function pointer at null.
      EXPECT_EQ(fn, nullptr);
      message = bound.error();
    }
    // rfind from position 0 can only match at the start, so this checks that the message begins
    // with this prefix.
    EXPECT_EQ(message.rfind(std::string("Failed to load ") + c.soname + ": ", 0), 0u) << message;
    EXPECT_NE(message.find(c.cause), std::string::npos) << message;
  }
}

TEST(SystemLibrary, BoundFunctionIsTheLibrarysOwn) {
  auto library = common::SystemLibrary::open("libc.so.6");
  ASSERT_TRUE(library) << library.error();
  std::size_t (*length)(const char*) = nullptr;
  ASSERT_TRUE(library->bind("strlen", length));
  EXPECT_EQ(length("velmora"), 7u);
}

}  // namespace
