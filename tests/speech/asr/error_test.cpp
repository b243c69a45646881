/*
 * Checks, for each error kind, the display text (label then message), the debug text (kind name
 * with the message quoted and inner quotes escaped, as in the Config case), and that to_failure
 * carries the display text as its message.
 */
#include <gtest/gtest.h>

#include "speech/asr/error.hpp"

namespace {

using talvex::error::Error;

TEST(SpeechError, DisplayAndDebugForms) {
  struct Case {
    Error error;
    const char* display;
    const char* debug;
  };
  const Case cases[] = {
      {Error::io("disk gone"), "IO error: disk gone", "Io(\"disk gone\")"},
      {Error::ort("bad graph"), "ONNX Runtime error: bad graph", "Ort(\"bad graph\")"},
      {Error::audio("a"), "Audio processing error: a", "Audio(\"a\")"},
      {Error::model("m"), "Model error: m", "Model(\"m\")"},
      {Error::tokenizer("t"), "Tokenizer error: t", "Tokenizer(\"t\")"},
      {Error::config("say \"x\""), "Config error: say \"x\"", "Config(\"say \\\"x\\\"\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
    EXPECT_EQ(talvex::error::to_failure(c.error).message, c.display);
  }
}

}  // namespace
