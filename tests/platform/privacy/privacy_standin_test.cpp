// The privacy framework stand-in as the program loads it: its answer threads
// are its own and end with it.

#include "platform/privacy/privacy_framework.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <string>

namespace {

// Counts what the framework does with the block it was handed.
struct CountingBlock {
  velmora_privacy_block block{&invoke, &retain, &release};
  std::atomic<int> invoked{0};
  std::atomic<int> held{1};

  static CountingBlock& of(velmora_privacy_block* self) { return *reinterpret_cast<CountingBlock*>(self); }
  static void invoke(velmora_privacy_block* self, bool) { ++of(self).invoked; }
  static void retain(velmora_privacy_block* self) { ++of(self).held; }
  static void release(velmora_privacy_block* self) { --of(self).held; }
};

TEST(PrivacyStandin, UnloadingWithAPendingAnswerEndsItsThread) {
  ::setenv("VELMORA_PRIVACY_SCRIPT", "*=not_decided,grant@600000", 1);
  void* library = ::dlopen(VELMORA_PRIVACY_LIB, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  auto request = reinterpret_cast<velmora_privacy_request_fn>(::dlsym(library, VELMORA_PRIVACY_REQUEST_SYMBOL));
  ASSERT_NE(request, nullptr);
  static CountingBlock completion;  // outlives a library that stays loaded
  const std::string service = "kTCCServiceMicrophone";
  const velmora_privacy_string name{service.data(), service.size()};
  request(&name, nullptr, &completion.block);
  ASSERT_EQ(::dlclose(library), 0);
  if (void* still = ::dlopen(VELMORA_PRIVACY_LIB, RTLD_NOW | RTLD_NOLOAD)) {
    ::dlclose(still);
    ::unsetenv("VELMORA_PRIVACY_SCRIPT");
    GTEST_SKIP() << "this build keeps the library loaded after dlclose (the sanitizer runtime does)";
  }
  // Once unloaded, nothing of the framework holds the block any more.
  EXPECT_EQ(completion.held.load(), 1);
  EXPECT_EQ(completion.invoked.load(), 0);
  ::unsetenv("VELMORA_PRIVACY_SCRIPT");
}

}  // namespace
