// velmora_shell_probe: the shell with the test page and the test commands,
// driven by the window tests and the benchmark from another process. Its window
// carries the application's own plug-ins and state objects, so that its start
// costs what the application's start costs.
//
//   velmora_shell_probe [--mock-mic] [--exit-on-paint] [--eval <async function body>] [args...]
//   velmora_shell_probe --loopback
//
// Prints, one per line: "PAINT <ms>" at the page's first paint (ms since the
// probe started), "RESULT <json>" for --eval (then quits), "REPORT <json>"
// for every test_report from the page, "LOOPBACK <login url>" in loopback
// mode, and "QUIT" when the quit hooks run.

#include "app/start_up.hpp"
#include "platform/plugins/page_access_rights.hpp"
#include "platform/shell/app_paths.hpp"
#include "tests/platform/shell/test_commands.hpp"
#include "tests/support/loopback/loopback_transport.hpp"

#include <webkit2/webkit2.h>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/signal_set.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Taken during static initialisation, before main runs, so PAINT times include the process's whole
// start up to the page's first paint.
const auto kStarted = std::chrono::steady_clock::now();

// Flushes each line because the reading process waits for lines with a deadline; stdout on a pipe
// is otherwise block-buffered and a PAINT or RESULT line could stay unseen until exit.
void print_line(const std::string& kind, const std::string& text) {
  std::printf("%s %s\n", kind.c_str(), text.c_str());
  std::fflush(stdout);
}

// Serves the bridge over a LoopbackTransport on an asio loop instead of a window, with only the
// test commands and the bridge's event commands. Returns 1 when the data folder cannot be made
// private or the transport fails to start, and 0 once a signal has stopped the loop.
int run_loopback(shell_test::TestHooks& hooks) {
  asio::io_context io;
  common::TaskRuntime runtime(4, 4);
  commands::AppHandle handle(runtime);
  plugins::PluginHost host(plugins::page_access_rights(app::kModelDownloadUrl));
  const auto table = shell_test::test_commands(hooks);
  const shell::AppContext context = shell_test::test_context();
  // Bridge work is posted onto io, so replies and emits run on the thread inside io.run().
  shell::Bridge bridge(handle, host, shell_test::dispatcher_over(table),
                       [&io](std::function<void()> fn) { asio::post(io, std::move(fn)); });
  host.add(bridge.event_commands());
  // Cleared after io.run returns, so tasks that finish during runtime.shutdown no longer emit into
  // a bridge whose loop has stopped.
  handle.set_event_sink([&bridge](const std::string& e, const common::JsonText& p) { bridge.emit(e, p); });
  hooks.channel = [&bridge](std::uint64_t id, const common::JsonText& m) { bridge.send_channel(id, m); };
  const auto data_dir = shell::app_local_data_dir(context.package.identifier);
  // Nothing is served unless the per-application data folder exists with private permissions.
  if (!shell::ensure_private_dir(data_dir)) return 1;
  shell::LoopbackTransport transport(io, bridge, context, data_dir);
  if (auto started = transport.start(); !started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  // SIGINT or SIGTERM stops the transport and then the loop, which lets io.run return and QUIT
  // print; without this a signal would end the process with no QUIT line.
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](std::error_code, int) {
    transport.stop();
    io.stop();
  });
  // Printed only after start succeeded, so a reader that sees LOOPBACK can use the URL at once.
  print_line("LOOPBACK", transport.login_url());
  io.run();
  handle.set_event_sink(nullptr);
  runtime.shutdown();
  print_line("QUIT", "");
  return 0;
}

// Runs body as an async JavaScript function in the main window, prints its JSON value or {"error":
// message} as RESULT, then quits. With no main window it returns at once: no RESULT is printed and
// nothing quits.
void evaluate(shell::Application& app, const std::string& body) {
  auto* window = app.window("main");
  if (window == nullptr) return;
  webkit_web_view_call_async_javascript_function(
      window->page().view(), body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
        std::string text;
        if (value == nullptr) {
          // error may be null even when no value came back; "failed" stands in for its message
          // then.
          text = nlohmann::json({{"error", error ? error->message : "failed"}}).dump();
          g_clear_error(&error);
        } else {
          char* json = jsc_value_to_json(value, 0);
          // A null from jsc_value_to_json is printed as null, so the RESULT line still parses as
          // JSON.
          text = json ? json : "null";
          g_free(json);
          g_object_unref(value);
        }
        print_line("RESULT", text);
        // data is the &app passed below; app lives in main's frame until run returns, which is
        // after this callback can run.
        static_cast<shell::Application*>(data)->quit();
      },
      &app);
}

}  // namespace

int main(int argc, char** argv) {
  bool mock_mic = false, exit_on_paint = false, loopback = false;
  std::string eval;
  std::vector<std::string> arguments;
  // Flags may come in any order. --eval takes the next argument as the function body; a final
  // --eval with nothing after it is kept as an ordinary argument. All other arguments, such as a
  // deep link, go to app.run as the launch's arguments.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--mock-mic") == 0)
      mock_mic = true;
    else if (std::strcmp(argv[i], "--exit-on-paint") == 0)
      exit_on_paint = true;
    else if (std::strcmp(argv[i], "--loopback") == 0)
      loopback = true;
    else if (std::strcmp(argv[i], "--eval") == 0 && i + 1 < argc)
      eval = argv[++i];
    else
      arguments.emplace_back(argv[i]);
  }
  shell_test::TestHooks hooks;
  // Set before the mode is chosen, so test_report prints REPORT lines in loopback mode too.
  hooks.report = [](const nlohmann::json& args) { print_line("REPORT", args.dump()); };
  // Loopback returns before any window, Application or application plug-in exists.
  if (loopback) return run_loopback(hooks);

  common::TaskRuntime runtime(4, 4);
  commands::AppHandle handle(runtime);
  plugins::PluginHost host(plugins::page_access_rights(app::kModelDownloadUrl));
  app::register_plugins_and_states(handle, host);
  const auto table = shell_test::test_commands(hooks);
  shell::ShellOptions options;
  options.mock_capture_devices = mock_mic;
  // External URIs are printed as EXTERNAL lines instead of being opened.
  options.open_external = [](const std::string& uri) { print_line("EXTERNAL", uri); };
  shell::Application app(handle, host, shell_test::dispatcher_over(table), options);
  // Runs in this process when a later launch hands over to it; it only focuses the main window, if
  // there is one.
  app.use_single_instance([](shell::Application& a, const shell::Launch&) {
    if (auto* window = a.window("main")) window->set_focus();
  });
  app.use_deep_links();
  app.use_window_commands();
  hooks.channel = [&app](std::uint64_t id, const common::JsonText& m) { app.bridge().send_channel(id, m); };
  // The page may report its first paint more than once; painted makes PAINT print and eval start
  // only for the first report.
  bool painted = false;
  hooks.first_paint = [&](const nlohmann::json&) {
    if (painted) return;
    painted = true;
    const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - kStarted).count();
    print_line("PAINT", std::to_string(ms));
    if (exit_on_paint) app.quit();
    if (!eval.empty()) evaluate(app, eval);
  };
  // The quit hooks print QUIT; the process tests expect it after SIGTERM and SIGINT.
  app.on_quit([] { print_line("QUIT", ""); });
  const shell::AppContext context = shell_test::test_context();
  // Blocks until the application quits.
  auto ran = app.run(context, arguments);
  // The task runtime is shut down whether or not run succeeded.
  runtime.shutdown();
  if (!ran) {
    std::fprintf(stderr, "running the application failed: %s\n", ran.error().c_str());
    // 101 is the status the process test expects from a launch that cannot reach the first
    // instance, distinct from the 127 of a failed exec.
    return 101;
  }
  return 0;
}
