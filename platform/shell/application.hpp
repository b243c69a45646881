#pragma once
// The desktop shell's application: it owns the bridge, the page's event and
// deep-link plug-ins and the windows, and runs the GTK main loop.
//
// Use: construct it (which registers the event plug-in), add plug-ins and
// state objects, then run(context). run opens the context's windows with
// the embedded page and returns when the user quits: the window closed,
// SIGINT or SIGTERM. A later launch of the same user is handed to the first
// process (single instance) and ends there.

#include "common/result.hpp"
#include "platform/plugins/plugin_host.hpp"
#include "platform/shell/app_context.hpp"
#include "platform/shell/bridge.hpp"
#include "platform/shell/deep_links.hpp"
#include "platform/shell/main_queue.hpp"
#include "platform/shell/single_instance.hpp"
#include "platform/shell/window.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace shell {

// Choices that tests change; the defaults are the shipped behaviour.
struct ShellOptions {
  bool mock_capture_devices = false;
  // The folder of the web process extension that plays asset addresses;
  // default: "web-process" beside the executable.
  std::filesystem::path web_process_dir;
  // Opens a link with the system's handler; default: the desktop's handler.
  std::function<void(const std::string& uri)> open_external;
};

class Application {
 public:
  using SecondInstanceHandler = std::function<void(Application&, const Launch&)>;

  Application(commands::AppHandle& app, plugins::PluginHost& host, CommandDispatcher commands,
              ShellOptions options = {});
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // The single-instance plug-in: later launches reach `handler` in this process.
  void use_single_instance(SecondInstanceHandler handler);
  // The deep-link plug-in (its schemes come from the context when run starts).
  void use_deep_links();
  // The window plug-in's drag-region commands.
  void use_window_commands();

  // Runs after the main loop ends, before the windows go (in the order added).
  void on_quit(std::function<void()> hook);

  // `arguments` without the program name. Returns when the user quits; a
  // later launch returns at once after handing itself to the first process.
  common::Status run(const AppContext& context, const std::vector<std::string>& arguments);

  // run in steps, for callers that drive the main loop themselves: start
  // opens the windows (false in `primary` for a later launch, which has then
  // been handed over, or failed to be); finish runs the quit hooks and closes the windows.
  common::Status start(const AppContext& context, const std::vector<std::string>& arguments, bool& primary);
  void finish();

  // Ends the main loop; from any thread.
  void quit();

  // The window with this label, or nullptr (owner thread).
  Window* window(const std::string& label);
  // Runs fn on the main loop, after everything posted before it.
  void post(std::function<void()> fn);

  Bridge& bridge() { return *bridge_; }
  DeepLinks& deep_links() { return *deep_links_; }
  commands::AppHandle& handle() { return app_; }

 private:
  common::Status open_windows(const AppContext& context);

  commands::AppHandle& app_;
  plugins::PluginHost& host_;
  CommandDispatcher commands_;
  ShellOptions options_;
  std::unique_ptr<MainQueue> queue_;
  std::unique_ptr<Bridge> bridge_;
  std::unique_ptr<DeepLinks> deep_links_;
  SecondInstanceHandler second_instance_;
  bool single_instance_ = false;
  bool deep_links_enabled_ = false;
  std::vector<std::function<void()>> quit_hooks_;
  std::vector<std::unique_ptr<Window>> windows_;
  std::unique_ptr<SingleInstance> instance_;
  void* loop_ = nullptr;  // GMainLoop while running
};

}  // namespace shell
