/*
 * Tests unzip, which extracts an archive into a folder and reports an entry count and a message,
 * and the one-entry command table that exposes it as a task answering in JSON. Archives are
 * written with write_zip into a temp folder owned by the fixture.
 */
#include "commands/call_access.hpp"
#include "src/unzip/unzip.hpp"

#include "tests/archive/zip/zip_writer.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_folder.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>

namespace velmora_lib {
namespace {

namespace fs = std::filesystem;
using archive::zip::testing::write_zip;

class Unzip : public ::testing::Test {
 protected:
  test_support::TempFolder root_{"unzip"};
  fs::path archive_ = root_ / "archive.zip";
  fs::path out_ = root_ / "out";
};

// The count includes the directory entry and the ../ entry, so three listed entries give 3;
// rewriting the archive with no entries gives 0 with the same message form.
TEST_F(Unzip, CountsEveryEntryOfTheDirectory) {
  write_zip(archive_, {{"models/", ""}, {"models/vocab.txt", "a b c"}, {"../evil.txt", "evil"}});
  test_support::LogCapture log;
  auto result = unzip(archive_.string(), out_.string());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->files_extracted, 3u);
  EXPECT_EQ(result->message, "Successfully extracted 3 files");
  EXPECT_EQ(to_json_text(*result).text,
            R"({"success":true,"message":"Successfully extracted 3 files","files_extracted":3})");
  write_zip(archive_, {});
  auto empty = unzip(archive_.string(), out_.string());
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->files_extracted, 0u);
  EXPECT_EQ(empty->message, "Successfully extracted 0 files");
}

TEST_F(Unzip, FailuresKeepTheTextOfTheirStep) {
  auto missing = unzip((root_ / "missing.zip").string(), out_.string());
  ASSERT_FALSE(missing);
  // An open failure carries the OS error text and its code after the prefix for that step.
  EXPECT_EQ(missing.error(), "Failed to open zip file: No such file or directory (os error 2)");
}

TEST_F(Unzip, CommandAnswersTheResultAsJson) {
  write_zip(archive_, {{"one.txt", "1"}});
  common::TaskRuntime runtime(1, 1);
  commands::AppHandle app(runtime);
  const auto table = unzip_commands();
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0].name, "unzip");
  EXPECT_EQ(table[0].kind, commands::CommandKind::task);
  ::testing::internal::CaptureStdout();
  const nlohmann::json args = {{"filename", archive_.string()}, {"folder", out_.string()}};
  const commands::CallAccess no_access;
  auto result = table[0].run({args, app, no_access});
  ::testing::internal::GetCapturedStdout();
  runtime.shutdown();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->text, R"({"success":true,"message":"Successfully extracted 1 files","files_extracted":1})");
}

}  // namespace
}  // namespace velmora_lib
