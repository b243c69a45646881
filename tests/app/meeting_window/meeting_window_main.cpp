// velmora_meeting_window: the real page, loaded from a build folder, in the
// real WebKitGTK window with WebKit's mock microphone, behind the real
// command table and page plug-ins, with the scripted language-model engine;
// drives it with two scripts.
//
//   velmora_meeting_window --page <folder> --resources <folder> --ready <file> --flow <file>
//                          [--mode meeting|signin] [--microphone mock|pulse]
//
// In signin mode it is the first process of the single-instance check: each
// later launch handed over prints "LAUNCH <json arguments>", and the opener
// hands addresses to xdg-open as shipped (in meeting mode it opens nothing).
//
// The microphone is WebKit's mock device, or with --microphone pulse the
// default source of the PulseAudio server that PULSE_SERVER names.
//
// Both files hold the body of an async JavaScript function run in the page.
// --ready is run every 250 ms until it answers true; then --flow runs once, and
// its answer is printed as "RESULT <json>" before the application quits. After
// 300 s without an answer it prints RESULT {"error":"timed out"} and quits.
// The scripts may resize the window and save snapshots of it (window_shots.hpp).

#include "app/context.hpp"
#include "app/start_up.hpp"
#include "platform/shell/application.hpp"
#include "tests/support/test_host/test_host.hpp"
#include "tests/app/meeting_window/window_shots.hpp"
#include "tests/llm/engine/scripted_engine.hpp"

#include <webkit2/webkit2.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

namespace {

constexpr guint kPollMs = 250;
constexpr guint kLimitSeconds = 840;

struct Options {
  std::string page, resources, ready, flow;
  std::string mode = "meeting";
  std::string microphone = "mock";
};

bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    std::string* field = key == "--page"         ? &options.page
                         : key == "--resources"  ? &options.resources
                         : key == "--ready"      ? &options.ready
                         : key == "--flow"       ? &options.flow
                         : key == "--mode"       ? &options.mode
                         : key == "--microphone" ? &options.microphone
                                                 : nullptr;
    if (field == nullptr) return false;
    *field = argv[i + 1];
  }
  return argc % 2 == 1 && !options.page.empty() && !options.resources.empty() && !options.ready.empty() &&
         !options.flow.empty() && (options.mode == "meeting" || options.mode == "signin") &&
         (options.microphone == "mock" || options.microphone == "pulse");
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void print_line(const std::string& tag, const std::string& json) {
  std::printf("%s %s\n", tag.c_str(), json.c_str());
  std::fflush(stdout);
}

// Runs an async function body in the page; `done` gets its answer as JSON text
// (an {"error": ...} object when the script failed).
void evaluate(WebKitWebView* view, const std::string& body, std::function<void(std::string)> done) {
  auto* callback = new std::function<void(std::string)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(std::string)>> owned(static_cast<std::function<void(std::string)>*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        std::string text;
        if (value == nullptr) {
          text = nlohmann::json({{"error", error ? error->message : "failed"}}).dump();
          g_clear_error(&error);
        } else {
          char* json = jsc_value_to_json(value, 0);
          text = json ? json : "null";
          g_free(json);
          g_object_unref(value);
        }
        (*owned)(text);
      },
      callback);
}

struct Driver {
  shell::Application& app;
  std::string ready;
  std::string flow;
  bool busy = false;
  bool finished = false;
  bool shots_attached = false;

  void finish(const std::string& json) {
    if (finished) return;
    finished = true;
    print_line("RESULT", json);
    app.quit();
  }

  void poll() {
    if (busy || finished) return;
    auto* window = app.window("main");
    if (window == nullptr) return;
    busy = true;
    WebKitWebView* view = window->page().view();
    if (!shots_attached) {
      window_shots::attach(window->gtk_window(), view);
      shots_attached = true;
    }
    evaluate(view, ready, [this, view](const std::string& answer) {
      if (answer != "true") {
        busy = false;
        return;
      }
      evaluate(view, flow, [this](const std::string& result) { finish(result); });
    });
  }
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: velmora_meeting_window --page <folder> --resources <folder> --ready <file> --flow <file>"
                 " [--mode meeting|signin] [--microphone mock|pulse]\n");
    return 2;
  }
  llm_engine::scripted::install_scripted_engine();
  const bool signin = options.mode == "signin";
  test_host::Swaps swaps;
  swaps.page = options.page;
  swaps.resources = options.resources;
  swaps.model_url = app::kModelDownloadUrl;
  if (!signin) swaps.open_with_system = [](const std::string&) -> common::Status { return {}; };
  auto made = test_host::TestHost::create(swaps);
  if (!made) {
    std::fprintf(stderr, "%s\n", made.error().c_str());
    return 1;
  }
  auto& test_app = **made;

  shell::ShellOptions shell_options;
  shell_options.mock_capture_devices = options.microphone == "mock";
  shell_options.web_process_dir = VELMORA_WEB_PROCESS_DIR;
  shell::Application app(test_app.handle(), test_app.host(), &app::dispatch_or_not_found, shell_options);
  test_app.register_plugins_and_states();
  if (signin)
    app.use_single_instance([](shell::Application&, const shell::Launch& launch) {
      print_line("LAUNCH", nlohmann::json(launch.arguments).dump());
    });
  app.use_deep_links();
  app.use_window_commands();
  app.on_quit([&test_app] { test_app.runtime().shutdown(); });

  Driver driver{app, read_file(options.ready), read_file(options.flow)};
  g_timeout_add(
      kPollMs,
      [](gpointer data) -> gboolean {
        static_cast<Driver*>(data)->poll();
        return G_SOURCE_CONTINUE;
      },
      &driver);
  g_timeout_add_seconds(
      kLimitSeconds,
      [](gpointer data) -> gboolean {
        static_cast<Driver*>(data)->finish(R"({"error":"timed out"})");
        return G_SOURCE_REMOVE;
      },
      &driver);

  auto ran = app.run(test_app.context(), {});
  if (!ran) {
    std::fprintf(stderr, "running the application failed: %s\n", ran.error().c_str());
    return 101;
  }
  return driver.finished ? 0 : 1;
}
