// velmora_loopback_host: the application without a window, serving its real
// page, command table, plug-ins and shared states through the loopback test
// transport, for browser tests of the page. Test builds only.
//
//   velmora_loopback_host [launch arguments, e.g. a velmora:// link]
//
// Prints "LOOPBACK <login url>" once listening; SIGINT or SIGTERM end it
// (recordings are finalised first), after which it prints "QUIT".

#include "app/context.hpp"
#include "app/run.hpp"
#include "platform/plugins/page_access_rights.hpp"
#include "platform/shell/app_paths.hpp"
#include "platform/shell/deep_links.hpp"
#include "src/recording/dual_recording.hpp"
#include "tests/support/loopback/loopback_transport.hpp"

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/signal_set.hpp>

#include <unistd.h>
#include <cstdio>

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  common::TaskRuntime runtime(4, 16);
  velmora_lib::AppHandle handle(runtime);
  plugins::PluginHost host(plugins::page_access_rights(app::kModelDownloadUrl));
  auto recorder = velmora_lib::register_plugins_and_states(handle, host);
  auto context = app::generate_context();
  if (!context) {
    std::fprintf(stderr, "the generated application context failed during its creation: %s\n", context.error().c_str());
    return 101;
  }
  const auto data_dir = shell::app_local_data_dir(context->package.identifier);
  if (auto made = shell::ensure_private_dir(data_dir); !made || ::chdir(data_dir.c_str()) != 0) {
    std::fprintf(stderr, "cannot enter %s\n", data_dir.c_str());
    return 1;
  }

  asio::io_context io;
  shell::Bridge bridge(handle, host, &velmora_lib::dispatch_or_not_found,
                       [&io](std::function<void()> fn) { asio::post(io, std::move(fn)); });
  host.add(bridge.event_commands());
  handle.set_event_sink([&bridge](const std::string& e, const common::JsonText& p) { bridge.emit(e, p); });
  host.set_channel_sink([&bridge](std::uint64_t id, const common::JsonText& m) { bridge.send_channel(id, m); });
  shell::DeepLinks links(bridge, context->deep_link_schemes);
  host.add(links.commands());
  links.start_with(arguments);

  shell::LoopbackTransport transport(io, bridge, *context, data_dir);
  transport.on_launch([&links](const shell::Launch& launch) { links.receive(launch.arguments); });
  if (auto started = transport.start(); !started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](std::error_code, int) {
    transport.stop();
    io.stop();
  });
  std::printf("LOOPBACK %s\n", transport.login_url().c_str());
  std::fflush(stdout);
  io.run();
  velmora_lib::recording::shutdown_recordings(*recorder);
  handle.set_event_sink(nullptr);
  host.set_channel_sink(nullptr);
  runtime.shutdown();
  std::printf("QUIT\n");
  return 0;
}
