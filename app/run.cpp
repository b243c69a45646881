#include "app/run.hpp"
#include "app/start_up.hpp"

#include "app/context.hpp"
#include "common/log.hpp"
#include "common/task_runtime.hpp"
#include "platform/plugins/page_access_rights.hpp"
#include "platform/plugins/page_plugins.hpp"
#include "src/lib/command_table.hpp"
#include "src/llm_module/llm_state.hpp"
#include "src/recording/dual_recording.hpp"
#include "src/recording/recorder_state.hpp"
#include "src/transcription/transcriber_state.hpp"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

namespace app {
namespace {

constexpr std::size_t kContextStackBytes = 8u << 20;  // 8 MiB

// The launch arguments, without the program name.
std::vector<std::string> launch_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  std::size_t start = 0;
  while (start < all.size()) {
    const auto end = all.find('\0', start);
    arguments.push_back(all.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (!arguments.empty()) arguments.erase(arguments.begin());
  return arguments;
}

std::filesystem::path executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path() : exe.parent_path();
}

struct ContextJob {
  std::optional<common::Result<shell::AppContext>> result;
};

void* build_context(void* job) {
  auto* context_job = static_cast<ContextJob*>(job);
  try {
    context_job->result = generate_context();
  } catch (const std::exception& e) {
    context_job->result = common::fail(e.what());
  }
  return nullptr;
}

}  // namespace

// The thread's stack is 8 MiB whatever the main thread's is; the main thread
// waits for it.
shell::AppContext create_context() {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackBytes);
  ContextJob job;
  pthread_t thread;
  const int created = pthread_create(&thread, &attributes, &build_context, &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    common::log::warning(std::string("unable to create thread with 8MiB stack: ") + std::strerror(created));
    std::exit(101);
  }
  pthread_setname_np(thread, "gen-app-context");
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result) {
    common::log::warning("the generated application context failed during its creation: " +
                         (job.result ? job.result->error() : std::string("no context")));
    std::exit(101);
  }
  return std::move(*job.result).value();
}

plugins::PagePluginSettings page_plugin_settings() {
  plugins::PagePluginSettings settings;
  settings.folders = plugins::user_app_folders(kIdentifier, executable_dir());
  settings.product_name = "Velmora";
  settings.version = kVersion.text();
  settings.executable = (executable_dir() / "velmora").string();
  return settings;
}

std::shared_ptr<velmora_lib::recording::RecorderState> register_plugins_and_states(
    commands::AppHandle& handle, plugins::PluginHost& host, const plugins::PagePluginSettings& settings) {
  const plugins::PagePlugins page_plugins(settings);
  page_plugins.add_http_and_download(host);
  // The shared state objects, in this order.
  auto recorder = std::make_shared<velmora_lib::recording::RecorderState>();
  handle.manage(recorder);
  handle.manage(std::make_shared<velmora_lib::transcription::TranscriberState>());
  handle.manage(std::make_shared<velmora_lib::llm_module::LlmState>());
  page_plugins.add_others(host);
  return recorder;
}

void dispatch_or_not_found(commands::Invocation& invocation, commands::AppHandle& app) {
  if (!velmora_lib::dispatch_command(invocation, app))
    invocation.respond(common::fail(commands::command_not_found(invocation.name)));
}

}  // namespace app

namespace velmora_lib {

void run() {
  auto runtime = std::make_unique<common::TaskRuntime>(common::TaskRuntime::machine_workers(), 16);
  commands::AppHandle handle(*runtime);
  plugins::PluginHost host(plugins::page_access_rights(app::kModelDownloadUrl));

  // The shell's application builder with its core event plug-in, and the
  // command table as the one handler of the program's commands.
  shell::Application application(handle, host, &app::dispatch_or_not_found);
  // The page's plug-ins, then the shared state objects.
  auto recorder = app::register_plugins_and_states(handle, host);
  // Single instance, deep links and the window's drag regions.
  application.use_single_instance([](shell::Application& app, const shell::Launch& launch) {
    on_second_instance(app, launch.arguments, launch.working_dir);
  });
  application.use_deep_links();
  application.use_window_commands();
  // The context, built on a thread of its own.
  const shell::AppContext context = app::create_context();
  // Runs until the user quits; no recording is left unfinalised, and a running
  // transcription stops at its next turn rather than holding the quit.
  application.on_quit([&runtime, &handle, recorder] {
    handle.state<transcription::TranscriberState>()->request_stop();
    recording::shutdown_recordings(*recorder);
    runtime->shutdown();
  });
  auto ran = application.run(context, app::launch_arguments());
  if (!ran) {
    common::log::warning("running the application failed: " + ran.error());
    std::exit(101);
  }
  std::exit(0);
}

}  // namespace velmora_lib
