/*
 * Runs the GTK desktop shell around a Bridge. The constructor wires the Bridge into the app
 * handle's event and channel sinks and registers plug-in commands on the host. start prepares the
 * process and opens windows; run wraps start and finish in a GLib main loop with SIGINT and
 * SIGTERM handlers. Work from other threads goes through MainQueue: quit and post only enqueue,
 * and the loop is ended from inside a queued task. With single instance on, a later process
 * forwards its arguments and working folder and returns before touching the display, while the
 * first process hands them to deep links and then to the handler.
 */
#include "platform/shell/application.hpp"

#include "common/log.hpp"
#include "platform/shell/app_paths.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <unistd.h>
#include <csignal>
#include <filesystem>
#include <system_error>

namespace shell {
namespace {

void open_with_system(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    // GLib may leave error null on failure, hence the fallback text.
    common::log::warning("⚠️ Failed to open " + uri + ": " + (error ? error->message : "unknown error"));
    g_clear_error(&error);
  }
}

gboolean on_signal(gpointer self) {
  // Continuing keeps the handler installed, so a repeated signal quits again; run removes the
  // sources itself.
  static_cast<Application*>(self)->quit();
  return G_SOURCE_CONTINUE;
}

std::filesystem::path cache_dir(const std::string& identifier) {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg) / identifier;
  const char* home = std::getenv("HOME");
  // Unlike the data folder, a relative HOME is used as it stands here.
  return std::filesystem::path(home ? home : "/tmp") / ".cache" / identifier;
}

std::filesystem::path web_process_dir(const ShellOptions& options) {
  if (!options.web_process_dir.empty()) return options.web_process_dir;
  std::error_code ec;
  // Failure to read the executable's path leaves the web process folder empty.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path() / "web-process";
}

}  // namespace

Application::Application(commands::AppHandle& app, plugins::PluginHost& host, CommandDispatcher commands,
                         ShellOptions options)
    : app_(app),
      host_(host),
      commands_(std::move(commands)),
      options_(std::move(options)),
      queue_(std::make_unique<MainQueue>()) {
  if (!options_.open_external) options_.open_external = &open_with_system;
  // queue_ is declared before bridge_, so it is built first and destroyed last, and the posting
  // lambda's raw pointer stays valid for the Bridge's whole life.
  bridge_ = std::make_unique<Bridge>(app_, host_, commands_,
                                     [queue = queue_.get()](std::function<void()> fn) { queue->post(std::move(fn)); });
  // Starts with no schemes; start sets them from the context.
  deep_links_ = std::make_unique<DeepLinks>(*bridge_, std::vector<std::string>{});
  app_.set_event_sink([bridge = bridge_.get()](const std::string& event, const common::JsonText& payload) {
    bridge->emit(event, payload);
  });
  app_.set_channel_sink([bridge = bridge_.get()](std::uint64_t id, const common::JsonText& message) {
    bridge->send_channel(id, message);
  });
  host_.add(bridge_->event_commands());
}

Application::~Application() {
  // The sinks hold raw Bridge pointers, so they are cleared before the members go, and windows are
  // closed while the bridge and queue still exist.
  app_.set_event_sink(nullptr);
  app_.set_channel_sink(nullptr);
  windows_.clear();
}

void Application::use_single_instance(SecondInstanceHandler handler) {
  // Only records the choice; the socket is created in start.
  single_instance_ = true;
  second_instance_ = std::move(handler);
}

void Application::use_deep_links() {
  deep_links_enabled_ = true;
  host_.add(deep_links_->commands());
}

void Application::use_window_commands() {
  // The label lookup captures this.
  host_.add(window_commands([this](const std::string& label) { return window(label); }));
}

void Application::on_quit(std::function<void()> hook) { quit_hooks_.push_back(std::move(hook)); }

void Application::post(std::function<void()> fn) { queue_->post(std::move(fn)); }

void Application::quit() {
  // Posted so the loop is stopped on its own thread; if no loop is running, the queued task does
  // nothing.
  post([this] {
    if (loop_ != nullptr) g_main_loop_quit(static_cast<GMainLoop*>(loop_));
  });
}

Window* Application::window(const std::string& label) {
  for (auto& window : windows_)
    if (window->label() == label) return window.get();
  return nullptr;
}

common::Status Application::open_windows(const AppContext& context) {
  const auto data_dir = app_local_data_dir(context.package.identifier);
  if (auto made = ensure_private_dir(data_dir); !made) return made;
  for (const auto& config : context.windows) {
    // Each window gets webview storage under data_dir/"webview", the shared cache folder and the
    // data folder itself.
    WebViewOptions options{data_dir / "webview",
                           cache_dir(context.package.identifier),
                           data_dir,
                           options_.mock_capture_devices,
                           options_.open_external,
                           web_process_dir(options_)};
    auto window = std::make_unique<Window>(*bridge_, context, config, std::move(options));
    // Closing any window quits the whole application.
    window->on_close([this] { quit(); });
    window->open();
    windows_.push_back(std::move(window));
  }
  return {};
}

common::Status Application::start(const AppContext& context, const std::vector<std::string>& arguments, bool& primary) {
  primary = true;
  if (single_instance_) {
    instance_ = std::make_unique<SingleInstance>(app_runtime_dir(context.package.identifier));
    if (!instance_->primary()) {
      primary = false;
      std::error_code ec;
      const auto cwd = std::filesystem::current_path(ec);
      // The forward's status becomes start's result; if the working folder cannot be read, an
      // empty folder is sent.
      return instance_->forward(Launch{arguments, cwd.string()});
    }
  }
  // Relative scratch paths (the language model's "tmp") land in the local data folder.
  const auto data_dir = app_local_data_dir(context.package.identifier);
  if (auto made = ensure_private_dir(data_dir); !made) return made;
  // Entered before GTK starts, so relative paths used from here on resolve inside the data folder.
  if (::chdir(data_dir.c_str()) != 0) return common::fail("Failed to enter " + data_dir.string());

  if (deep_links_enabled_) {
    deep_links_->set_schemes(context.deep_link_schemes);
    deep_links_->start_with(arguments);
  }
  // Without a GPU, WebKit's compositing runs on a software GL and doubles the
  // time to the first paint; plain rendering is faster there.
  std::error_code no_gpu;
  // Only the first render node is checked; the last argument 0 keeps a value the user already set.
  if (!std::filesystem::exists("/dev/dri/renderD128", no_gpu)) ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  if (!gtk_init_check(nullptr, nullptr)) return common::fail("cannot open the display");
  if (instance_) {
    // A failure to listen is only logged, so the first process still runs, just without receiving
    // later launches.
    auto listening = instance_->listen([this](const Launch& launch) {
      if (deep_links_enabled_) deep_links_->receive(launch.arguments);
      if (second_instance_) second_instance_(*this, launch);
    });
    if (!listening) common::log::warning("⚠️ " + listening.error());
  }
  return open_windows(context);
}

void Application::finish() {
  // Hooks run in the order added, before the windows close; the single-instance object goes last.
  for (auto& hook : quit_hooks_) hook();
  windows_.clear();
  instance_.reset();
}

common::Status Application::run(const AppContext& context, const std::vector<std::string>& arguments) {
  bool primary = true;
  if (auto started = start(context, arguments, primary); !started || !primary) return started;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // Stored so quit's posted task can reach the loop; cleared before the unref so that task never
  // sees a freed loop.
  loop_ = loop;
  const guint sigint = g_unix_signal_add(SIGINT, &on_signal, this);
  const guint sigterm = g_unix_signal_add(SIGTERM, &on_signal, this);
  g_main_loop_run(loop);
  // Removed so no signal after the loop ends calls on_signal with this.
  g_source_remove(sigint);
  g_source_remove(sigterm);
  loop_ = nullptr;
  g_main_loop_unref(loop);
  finish();
  return {};
}

}  // namespace shell
