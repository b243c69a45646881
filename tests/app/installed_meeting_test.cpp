// What an install ships transcribes a meeting: this build installed into a fresh prefix,
// the denoiser model found where the page looks for it (the resource folder, which is
// the installed executable's folder) and a two-sided recording transcribed end to end
// with it and the synthetic speech model, no file copied by hand. The transcription runs
// in this binary started again with the installed folder first on the library path, so
// ONNX Runtime too is the installed copy.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>

#include "app/context.hpp"
#include "platform/plugins/page_access_rights.hpp"
#include "platform/plugins/page_plugins.hpp"
#include "src/lib/command_table.hpp"
#include "src/transcription/transcriber_state.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;

const std::string kFixtures = VELMORA_FIXTURE_DIR;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

commands::CommandResult wait_for(std::future<commands::CommandResult> answer) {
  if (answer.wait_for(std::chrono::seconds(120)) != std::future_status::ready) return common::fail("no answer");
  return answer.get();
}

class InstalledMeeting : public ::testing::Test {
 protected:
  void SetUp() override { app_.manage(std::make_shared<velmora_lib::transcription::TranscriberState>()); }
  void TearDown() override { runtime_.shutdown(); }

  // The page's plug-in command, over the folders of an executable in `app_dir`.
  commands::CommandResult page_call(const fs::path& app_dir, const std::string& name, nlohmann::json args) {
    plugins::PluginHost host{plugins::page_access_rights(app::kModelDownloadUrl)};
    plugins::PagePluginSettings settings;
    settings.folders = plugins::user_app_folders(app::kIdentifier, app_dir);
    plugins::add_page_plugins(host, settings);
    return invoke(
        [&](commands::Invocation& call) {
          return host.dispatch(call, {"main", true, ""}, app_);
        },
        name, std::move(args));
  }

  commands::CommandResult command(const std::string& name, nlohmann::json args) {
    return invoke([&](commands::Invocation& call) { return velmora_lib::dispatch_command(call, app_); }, name,
                  std::move(args));
  }

  template <typename Dispatch>
  commands::CommandResult invoke(Dispatch dispatch, const std::string& name, nlohmann::json args) {
    auto promise = std::make_shared<std::promise<commands::CommandResult>>();
    commands::Invocation call{name, std::move(args),
                              [promise](commands::CommandResult result) { promise->set_value(result); }};
    EXPECT_TRUE(dispatch(call)) << name;
    return wait_for(promise->get_future());
  }

  test_support::TempFolder folder_{"installed"};
  common::TaskRuntime runtime_{2, 2};
  commands::AppHandle app_{runtime_};
};

// The transcription that TranscribesWithWhatThePrefixHolds runs in a fresh process.
TEST_F(InstalledMeeting, TranscribesInTheInstalledFolder) {
  const char* installed = std::getenv("VELMORA_INSTALLED_APP_DIR");
  if (installed == nullptr) GTEST_SKIP() << "run by TranscribesWithWhatThePrefixHolds";
  const fs::path app_dir = installed;

  auto denoiser = page_call(app_dir, "plugin:path|resolve_directory",
                            {{"directory", "Resource"}, {"path", "assets/deepfilternet.onnx"}});
  ASSERT_TRUE(denoiser.ok()) << denoiser.error();
  const std::string denoiser_path = nlohmann::json::parse(denoiser->text).get<std::string>();
  EXPECT_EQ(denoiser_path, (app_dir / "assets/deepfilternet.onnx").string());

  const fs::path out = folder_ / "meeting";
  fs::create_directories(out);
  const test_support::LogCapture log;
  auto transcript = command("transcribe_meeting", {{"modelPath", kFixtures + "/tdt_models/tdt_scripted"},
                                                   {"denoiseModelPath", denoiser_path},
                                                   {"micAudioPath", kFixtures + "/meeting/mic.wav"},
                                                   {"systemAudioPath", kFixtures + "/meeting/system.wav"},
                                                   {"audioOutputPath", (out / "merged.wav").string()},
                                                   {"transcriptionOutputPath", (out / "transcript.json").string()},
                                                   {"tmpOutputPath", out.string()}});
  ASSERT_TRUE(transcript.ok()) << transcript.error() << "\n" << log.err();
  EXPECT_GT(fs::file_size(out / "merged.wav"), 44U);
  const auto document = nlohmann::json::parse(read_file(out / "transcript.json"));
  EXPECT_EQ(document, nlohmann::json::parse(transcript->text));
  ASSERT_GE(document["turns"].size(), 2U);
  EXPECT_EQ(document["turns"].front()["speaker"], "User");
  EXPECT_EQ(document["turns"].back()["speaker"], "Remote");
  // Both recordings went through the installed model, on the installed ONNX Runtime.
  EXPECT_EQ(count(log.out(), "  Applying denoiser...\n"), 2U) << log.out();
  EXPECT_EQ(count(log.out(), "  Denoising complete\n"), 2U) << log.out();
  EXPECT_EQ(log.err().find("denoiser"), std::string::npos) << log.err();
  EXPECT_NE(read_file("/proc/self/maps").find((app_dir / "libonnxruntime.so.1").string()), std::string::npos);
}

TEST_F(InstalledMeeting, TranscribesWithWhatThePrefixHolds) {
  const fs::path prefix = folder_ / "prefix";
  const fs::path log = folder_ / "install.log";
  const std::string install =
      "cmake --install '" VELMORA_BINARY_DIR "' --prefix '" + prefix.string() + "' >'" + log.string() + "' 2>&1";
  ASSERT_EQ(std::system(install.c_str()), 0) << read_file(log);
  const fs::path app_dir = prefix / "lib/velmora";
  // Everything the install writes stays below the prefix it was given.
  EXPECT_EQ(fs::read_symlink(prefix / "bin/velmora"), "../lib/velmora/velmora");

  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string transcribe =
      "VELMORA_INSTALLED_APP_DIR='" + app_dir.string() + "' LD_LIBRARY_PATH='" + app_dir.string() + "' '" + self +
      "' --gtest_filter=InstalledMeeting.TranscribesInTheInstalledFolder >'" + log.string() + "' 2>&1";
  const int status = std::system(transcribe.c_str());
  const std::string output = read_file(log);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

}  // namespace
