// The shell in a real GTK window with WebKitGTK (run under Xvfb): the
// window's size, what it draws, and each capability of the bridge exercised
// by the test page.

#include "platform/plugins/page_access_rights.hpp"
#include "platform/shell/app_paths.hpp"
#include "tests/common/wav_bytes.hpp"
#include "tests/platform/shell/test_commands.hpp"
#include "tests/support/temp_folder.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Pumps the main loop until `done` holds or the timeout passes.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
  // A 20 ms timer that always continues wakes the blocking iteration regularly, so done and the
  // deadline are checked again even when no other event arrives.
  const guint tick = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  // Checks done once more, so a condition that turned true in the last iteration still counts.
  return done();
}

// A 440 Hz tone, 16-bit at 48 kHz.
void write_tone_wav(const fs::path& path, int seconds) {
  // 48000 samples per second, e.g. 144000 for 3 seconds.
  const std::uint32_t rate = 48000, samples = rate * static_cast<std::uint32_t>(seconds);
  std::vector<std::int32_t> tone(samples);
  for (std::uint32_t i = 0; i < samples; ++i)
    tone[i] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440.0 * i / rate));
  wav_test::write_file(path, wav_test::wav_file({.rate = rate, .bits = 16}, wav_test::int_samples(tone, 2)));
}

// One application and window serve every test in the suite, so state left by one test is seen by
// later ones, which run in the order they are defined. The members are static raw pointers so
// TearDownTestSuite fixes the order of their destruction.
class ShellWindowTest : public ::testing::Test {
 protected:
  // The XDG variables are set in this process before GTK or the shell starts, so the shell's data,
  // lock and GTK settings all come from the temporary folder.
  static void SetUpTestSuite() {
    root_ = new test_support::TempFolder("shell-window");
    for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME"}) {
      fs::create_directories(*root_ / name);
      ::setenv(name, (*root_ / name).c_str(), 1);
    }
    // A user who prefers dark themes; the blink time shows that GTK read the file.
    fs::create_directories(*root_ / "XDG_CONFIG_HOME" / "gtk-3.0");
    std::ofstream(*root_ / "XDG_CONFIG_HOME" / "gtk-3.0" / "settings.ini")
        << "[Settings]\ngtk-application-prefer-dark-theme=true\ngtk-cursor-blink-time=1234\n";
    runtime_ = new common::TaskRuntime(4, 4);
    handle_ = new commands::AppHandle(*runtime_);
    host_ = new plugins::PluginHost(plugins::page_access_rights(app::kModelDownloadUrl));
    table_ = new std::vector<commands::CommandSpec>(shell_test::test_commands(hooks_));
    context_ = new shell::AppContext(shell_test::test_context());
    shell::ShellOptions options;
    options.mock_capture_devices = true;
    options.web_process_dir = VELMORA_BINARY_DIR "/app/web-process";
    // External URIs are recorded in opened_ instead of being opened.
    options.open_external = [](const std::string& uri) { opened_.push_back(uri); };
    app_ = new shell::Application(*handle_, *host_, shell_test::dispatcher_over(*table_), options);
    app_->use_deep_links();
    app_->use_window_commands();
    // The hooks are filled after app_ exists, since the channel hook uses its bridge; the table
    // holds hooks_ by reference, so setting them now takes effect.
    hooks_.channel = [](std::uint64_t id, const common::JsonText& m) { app_->bridge().send_channel(id, m); };
    hooks_.first_paint = [](const nlohmann::json&) { painted_ = true; };
    hooks_.report = [](const nlohmann::json& args) { reports_.push_back(args); };
    bool primary = false;
    auto started = app_->start(*context_, {}, primary);
    ASSERT_TRUE(started) << started.error();
    // Setup fails unless the page calls test_first_paint within 60 s, so every test starts with
    // the page loaded.
    ASSERT_TRUE(pump_until([] { return painted_; }, 60s)) << "the test page never painted";
  }

  // The application finishes before it is deleted and the runtime shuts down before the objects
  // its tasks use; then everything is deleted in reverse order of creation.
  static void TearDownTestSuite() {
    app_->finish();
    delete app_;
    runtime_->shutdown();
    delete context_;
    delete table_;
    delete host_;
    delete handle_;
    delete runtime_;
    delete root_;
  }

  // Runs an async function body in the page and gives its JSON result.
  static nlohmann::json js(const std::string& body) {
    // Filled by the callback, which runs on this thread inside pump_until.
    struct Outcome {
      bool done = false;
      std::string json;
    } outcome;
    webkit_web_view_call_async_javascript_function(
        view(), body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* out = static_cast<Outcome*>(data);
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (value == nullptr) {
            // A failed call is reported as {"jsError": message}, apart from any value the page
            // returns.
            out->json = nlohmann::json({{"jsError", error ? error->message : "failed"}}).dump();
            g_clear_error(&error);
          } else {
            char* text = jsc_value_to_json(value, 0);
            out->json = text ? text : "null";
            g_free(text);
            g_object_unref(value);
          }
          out->done = true;
        },
        &outcome);
    EXPECT_TRUE(pump_until([&] { return outcome.done; }, 60s)) << "no answer to: " << body;
    // Gives null JSON when no answer came within 60 s.
    return outcome.done ? nlohmann::json::parse(outcome.json) : nlohmann::json();
  }

  static WebKitWebView* view() { return app_->window("main")->page().view(); }
  static GtkWindow* window() { return app_->window("main")->gtk_window(); }
  static fs::path data_dir() { return shell::app_local_data_dir(context_->package.identifier); }

  static inline test_support::TempFolder* root_ = nullptr;
  static inline common::TaskRuntime* runtime_ = nullptr;
  static inline commands::AppHandle* handle_ = nullptr;
  static inline plugins::PluginHost* host_ = nullptr;
  static inline std::vector<commands::CommandSpec>* table_ = nullptr;
  static inline shell::AppContext* context_ = nullptr;
  static inline shell::Application* app_ = nullptr;
  static inline shell_test::TestHooks hooks_;
  static inline bool painted_ = false;
  static inline std::vector<std::string> opened_;
  static inline std::vector<nlohmann::json> reports_;
};

// 1000x800 is the window's opening size; polled because the size may be applied only after the
// window is mapped.
TEST_F(ShellWindowTest, OpensAtItsSizeWithItsTitle) {
  int width = 0, height = 0;
  ASSERT_TRUE(pump_until(
      [&] {
        gtk_window_get_size(window(), &width, &height);
        return width == 1000 && height == 800;
      },
      10s))
      << width << "x" << height;
  EXPECT_STREQ(gtk_window_get_title(window()), "Velmora");
}

// settings.ini asks for dark and a blink time of 1234; the blink time proves the file was read, so
// a false dark preference is the shell's own setting.
TEST_F(ShellWindowTest, LightThemeOverridesTheUsersDarkPreference) {
  gboolean dark = TRUE;
  int blink = 0;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, "gtk-cursor-blink-time", &blink,
               nullptr);
  ASSERT_EQ(blink, 1234) << "the user's settings.ini was not read";
  EXPECT_FALSE(dark);
}

// Snapshots the visible page and counts the colours of every second pixel in each direction, to
// tell a drawn page from a blank one.
TEST_F(ShellWindowTest, DrawsThePage) {
  cairo_surface_t* surface = nullptr;
  webkit_web_view_get_snapshot(
      view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        *static_cast<cairo_surface_t**>(data) =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
      },
      &surface);
  ASSERT_TRUE(pump_until([&] { return surface != nullptr; }));
  cairo_surface_flush(surface);
  const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  std::map<std::uint32_t, int> colours;
  for (int y = 0; y < h; y += 2)
    for (int x = 0; x < w; x += 2) ++colours[*reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4)];
  int most = 0;
  for (const auto& [colour, count] : colours) most = std::max(most, count);
  // Number of sampled pixels, e.g. 500 x 400 = 200000 for a 1000x800 snapshot.
  const int total = ((w + 1) / 2) * ((h + 1) / 2);
  // The PNG is kept in the build folder to look at after the run.
  cairo_surface_write_to_png(surface, (fs::path(VELMORA_BINARY_DIR) / "shell_window.png").c_str());
  cairo_surface_destroy(surface);
  EXPECT_GE(w, 1000);
  EXPECT_GT(colours.size(), 10u) << "the snapshot is one flat colour";
  // No single colour may cover 99 % of the samples, e.g. fewer than 198000 of 200000.
  EXPECT_LT(most, total * 99 / 100);
}

TEST_F(ShellWindowTest, InvokeAnswersOrRejects) {
  struct Case {
    std::string name;
    nlohmann::json args;
    nlohmann::json expected;  // {"ok":..., "value"/"error":...}
  };
  // Names are matched exactly: a different case or a trailing space is not found. The window
  // command exists but the page's access rights refuse it. No deep link has been received yet at
  // this point of the suite, so get_current answers null.
  const std::vector<Case> cases = {
      {"test_echo", {{"a", 1}, {"b", "x"}}, {{"ok", true}, {"value", {{"a", 1}, {"b", "x"}}}}},
      {"test_task_echo", {{"list", {1, 2, 3}}}, {{"ok", true}, {"value", {{"list", {1, 2, 3}}}}}},
      {"test_fail",
       {{"message", "Failed to open audio file: gone"}},
       {{"ok", false}, {"error", "Failed to open audio file: gone"}}},
      {"test_fail",
       nlohmann::json::object(),
       {{"ok", false}, {"error", "invalid args `message` for command `test_fail`: missing required key message"}}},
      {"Test_echo", nlohmann::json::object(), {{"ok", false}, {"error", "Command Test_echo not found"}}},
      {"test_echo ", nlohmann::json::object(), {{"ok", false}, {"error", "Command test_echo  not found"}}},
      {"plugin:window|set_size",
       nlohmann::json::object(),
       {{"ok", false}, {"error", "Command plugin:window|set_size not allowed by ACL"}}},
      {"plugin:deep-link|get_current", nlohmann::json::object(), {{"ok", true}, {"value", nullptr}}},
  };
  for (const auto& c : cases) {
    // The name is JSON-encoded so it reaches the page as a quoted JavaScript string.
    const auto answer =
        js("return await velmoraTest.invoke(" + nlohmann::json(c.name).dump() + ", " + c.args.dump() + ");");
    EXPECT_EQ(answer, c.expected) << c.name;
  }
}

// A page message beyond the bridge's bounds is answered with the bound it
// passed, before it is parsed whole or reaches a command.
TEST_F(ShellWindowTest, OversizedPageMessagesAreRefused) {
  struct Case {
    std::string args;  // JavaScript
    nlohmann::json expected;
  };
  // 1 MiB of text passes. 81 MiB passes the 80 MiB byte bound. Nine million zeros are only about
  // 18 MB of text ("0," each) yet exceed the bound on parsed values.
  const std::vector<Case> cases = {
      {"{ text: 'x'.repeat(1 << 20) }", {{"ok", true}}},
      {"{ text: 'x'.repeat(81 << 20) }", {{"ok", false}, {"error", "the page message is larger than 80 MiB"}}},
      {"{ list: new Array(9000000).fill(0) }",
       {{"ok", false}, {"error", "the page message holds more values than fit in 128 MiB"}}},
  };
  for (const auto& c : cases) {
    const auto answer =
        js("const a = await velmoraTest.invoke('test_echo', " + c.args + "); return a.ok ? { ok: true } : a;");
    EXPECT_EQ(answer, c.expected) << c.args;
  }
}

TEST_F(ShellWindowTest, EventsReachEveryListenerInEmissionOrder) {
  // Both listeners are registered before any event is emitted; each must receive all 300 payloads
  // with seq in emission order.
  const auto answer = js(R"(
    const first = await velmoraTest.listenFor('test-event', 300);
    const second = await velmoraTest.listenFor('test-event', 300);
    await velmoraTest.invoke('test_emit', { event: 'test-event', count: 300 });
    return [await first.done, await second.done];)");
  ASSERT_EQ(answer.size(), 2u);
  for (const auto& payloads : answer) {
    ASSERT_EQ(payloads.size(), 300u);
    for (int i = 0; i < 300; ++i) EXPECT_EQ(payloads[i]["seq"], i);
  }
}

TEST_F(ShellWindowTest, NativeEmitAndChannelsReachThePage) {
  // The done promise is kept on window so a later js call can await it.
  js("window.__llm = (await velmoraTest.listenFor('llm-chunk', 3)).done; return true;");
  ASSERT_EQ(app_->bridge().listener_count("llm-chunk"), 1u);
  // Emitted natively through the AppHandle, not by a page command; each payload is a JSON string.
  for (const char* piece : {"Hel", "lo", "!"}) handle_->emit("llm-chunk", common::json_string(piece));
  EXPECT_EQ(js("return await window.__llm;"), nlohmann::json({"Hel", "lo", "!"}));
  // The listener is gone once it has received its 3 events.
  EXPECT_EQ(app_->bridge().listener_count("llm-chunk"), 0u);
  // test_channel sends through hooks_.channel to the bridge's send_channel, four progress messages
  // in order.
  EXPECT_EQ(js("return await velmoraTest.channel('test_channel', { count: 4 });"),
            nlohmann::json::parse(R"([{"progress":0},{"progress":1},{"progress":2},{"progress":3}])"));
}

TEST_F(ShellWindowTest, PageIsASecureContextWithCrypto) {
  EXPECT_EQ(js("return velmoraTest.isSecureContext();"), true);
  // The page hashes 'abc' with its crypto and must give this hex digest.
  EXPECT_EQ(js("return await velmoraTest.digest('abc');"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(ShellWindowTest, MicrophoneDeliversSamples) {
  // The mock capture devices supply the microphone; at least 5 buffers with sound are expected at
  // 48000 Hz.
  const auto result = js("return await velmoraTest.micBuffers(1500);");
  ASSERT_TRUE(result.contains("nonSilent")) << result.dump();
  EXPECT_EQ(result["sampleRate"], 48000);
  EXPECT_GE(result["nonSilent"].get<int>(), 5) << result.dump();
}

TEST_F(ShellWindowTest, CameraAndScreenCaptureAreDenied) {
  // The mock devices include a camera: the refusal is the shell's.
  for (const char* request : {"navigator.mediaDevices.getUserMedia({ video: true })",
                              "navigator.mediaDevices.getUserMedia({ audio: true, video: true })",
                              "navigator.mediaDevices.getDisplayMedia({ video: true })"}) {
    // A granted stream has its tracks stopped so no device stays open; a refusal returns the
    // error's name.
    const auto outcome =
        js(std::string("try { const s = await ") + request +
           "; s.getTracks().forEach((t) => t.stop()); return 'granted'; } catch (e) { return e.name; }");
    EXPECT_NE(outcome, "granted") << request;
  }
}

TEST_F(ShellWindowTest, AssetProtocolPlaysAndSeeksLocalMedia) {
  // The tone is placed in the audio-recordings folder inside the application's data folder.
  fs::create_directories(data_dir() / "audio-recordings");
  const auto wav = data_dir() / "audio-recordings" / "tone.wav";
  write_tone_wav(wav, 3);
  const auto result = js("return await velmoraTest.playAsset(" + nlohmann::json(wav.string()).dump() + ", 1.5);");
  ASSERT_TRUE(result.contains("duration")) << result.dump();
  EXPECT_NEAR(result["duration"].get<double>(), 3.0, 0.05);
  // Seeking to 1.5 s in the 3 s tone must land within 0.1 s.
  EXPECT_NEAR(result["currentTime"].get<double>(), 1.5, 0.1);
  const auto fetched = js("return await velmoraTest.fetchAsset(" + nlohmann::json(wav.string()).dump() + ");");
  EXPECT_EQ(fetched["status"], 200);
  EXPECT_EQ(fetched["type"], "audio/wav");
  // 44 header bytes plus 3 s x 48000 samples x 2 bytes: 288044.
  EXPECT_EQ(fetched["size"], 44 + 3 * 48000 * 2);
}

// Three ways out of the data folder: the outside file itself, a symlink inside pointing outside,
// and a path climbing out with "..".
TEST_F(ShellWindowTest, AssetProtocolRefusesFilesOutsideItsFolder) {
  const auto outside = *root_ / "outside.wav";
  write_tone_wav(outside, 1);
  fs::create_symlink(outside, data_dir() / "link.wav");
  for (const auto& path :
       {outside.string(), (data_dir() / "link.wav").string(), (data_dir() / ".." / ".." / "outside.wav").string()}) {
    const auto result = js("try { return await velmoraTest.fetchAsset(" + nlohmann::json(path).dump() +
                           "); } catch (e) { return 'refused'; }");
    // A thrown fetch and any status other than 200 both count as refused.
    EXPECT_TRUE(result == "refused" || (result.is_object() && result["status"] != 200)) << path << " " << result.dump();
    // The media element reads files in the web process: the same folder check holds there.
    const auto played = js("try { return await velmoraTest.playAsset(" + nlohmann::json(path).dump() +
                           ", 0.5); } catch (e) { return 'refused'; }");
    EXPECT_EQ(played, "refused") << path << " " << played.dump();
  }
}

TEST_F(ShellWindowTest, InjectedMarkupCannotRunScript) {
  // The test page injects markup with script in it and reports whether that script ran.
  EXPECT_EQ(js("return await velmoraTest.injectedMarkupRuns();"), false);
}

TEST_F(ShellWindowTest, NavigationAwayFromThePageIsRefused) {
  // The page is asked to leave for an outside address; after 1 s it must still be on the app's own
  // scheme and still show ready.
  js("window.location.href = 'https://example.org/'; return true;");
  // A condition that never holds just runs the main loop for the full second.
  pump_until([] { return false; }, 1s);
  const std::string uri = webkit_web_view_get_uri(view());
  EXPECT_EQ(uri.rfind("velmora-app://localhost/", 0), 0u) << uri;
  EXPECT_EQ(js("return document.getElementById('status').textContent;"), "ready");
}

TEST_F(ShellWindowTest, DeepLinksReachThePage) {
  // reports_ is shared by the suite's tests, so earlier reports are dropped first.
  reports_.clear();
  // The non-URL flag is left out: only the velmora link reaches the page.
  app_->deep_links().receive({"--flag", "velmora://auth/callback?code=abc"});
  ASSERT_TRUE(pump_until([] { return !reports_.empty(); }));
  EXPECT_EQ(reports_.front()["event"], "deep-link://new-url");
  EXPECT_EQ(reports_.front()["payload"], nlohmann::json({"velmora://auth/callback?code=abc"}));
  // get_current now answers the last link received.
  EXPECT_EQ(js("return await velmoraTest.invoke('plugin:deep-link|get_current', {});"),
            nlohmann::json({{"ok", true}, {"value", {"velmora://auth/callback?code=abc"}}}));
}

// Last: it leaves the window at its minimum size.
TEST_F(ShellWindowTest, ZCannotBeMadeSmallerThanItsMinimum) {
  int width = 0, height = 0;
  // Asks for 300x200 and waits until the width leaves 1000; the window must stop at its 600x400
  // minimum.
  gtk_window_resize(window(), 300, 200);
  pump_until(
      [&] {
        gtk_window_get_size(window(), &width, &height);
        return width != 1000;
      },
      5s);
  EXPECT_EQ(width, 600);
  EXPECT_EQ(height, 400);
}

}  // namespace
