// velmora_page_loopback: the shipped start-up (command table, plug-ins, shared
// states and context) behind the loopback transport, for the page's browser
// tests. It serves a page built with test settings, lets the HTTP and download
// plug-ins reach a stand-in endpoint, reports links opened in the system
// browser instead of opening them, and carries the scripted language-model engine.
//
//   velmora_page_loopback --page <build folder> --model-url <url glob> [--resources <folder>]
//
// Prints "LOOPBACK <login url>" once listening and "OPEN <url>" for every
// address the page opens in the system browser. Reads lines from standard
// input: "LINK <url> [<url>...]" hands the URLs to the page as a later
// launch's arguments (deep links).
// Ends on SIGINT, SIGTERM or the end of standard input.

#include "platform/shell/app_paths.hpp"
#include "platform/shell/bridge.hpp"
#include "platform/shell/deep_links.hpp"
#include "src/recording/dual_recording.hpp"
#include "tests/support/test_host/test_host.hpp"
#include "tests/llm/engine/scripted_engine.hpp"
#include "tests/support/loopback/loopback_transport.hpp"

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/signal_set.hpp>

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::mutex print_mutex;

void print_line(const std::string& kind, const std::string& text) {
  std::lock_guard lock(print_mutex);
  std::printf("%s %s\n", kind.c_str(), text.c_str());
  std::fflush(stdout);
}

struct Options {
  std::string page;
  std::string model_url;
  std::string resources;
};

// Hands each "LINK <url>..." line of standard input on, until the input ends
// (then `on_end`) or a stop is requested; polls so a stop is seen in time.
void read_link_lines(std::stop_token stop, const std::function<void(std::vector<std::string>)>& on_links,
                     const std::function<void()>& on_end) {
  std::string pending;
  char chunk[4096];
  while (!stop.stop_requested()) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    if (::poll(&in, 1, 100) <= 0) continue;
    const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (got <= 0) break;
    pending.append(chunk, static_cast<std::size_t>(got));
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (line.rfind("LINK ", 0) != 0) continue;
      std::vector<std::string> urls;
      std::istringstream words(line.substr(5));
      for (std::string url; words >> url;) urls.push_back(url);
      on_links(std::move(urls));
    }
  }
  if (!stop.stop_requested()) on_end();
}

bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--page") == 0)
      options.page = argv[i + 1];
    else if (std::strcmp(argv[i], "--model-url") == 0)
      options.model_url = argv[i + 1];
    else if (std::strcmp(argv[i], "--resources") == 0)
      options.resources = argv[i + 1];
    else
      return false;
  }
  return !options.page.empty() && !options.model_url.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fprintf(stderr, "usage: velmora_page_loopback --page <folder> --model-url <glob> [--resources <folder>]\n");
    return 2;
  }
  llm_engine::scripted::install_scripted_engine();
  test_host::Swaps swaps;
  swaps.page = options.page;
  swaps.resources = options.resources;
  swaps.model_url = options.model_url;
  swaps.open_with_system = [](const std::string& target) -> common::Status {
    print_line("OPEN", target);
    return {};
  };
  auto made = test_host::TestHost::create(swaps);
  if (!made) {
    std::fprintf(stderr, "%s\n", made.error().c_str());
    return 1;
  }
  auto& test_app = **made;
  auto& handle = test_app.handle();
  auto& host = test_app.host();
  const auto& context = test_app.context();

  asio::io_context io;
  shell::Bridge bridge(handle, host, &app::dispatch_or_not_found,
                       [&io](std::function<void()> fn) { asio::post(io, std::move(fn)); });
  host.add(bridge.event_commands());
  handle.set_channel_sink([&bridge](std::uint64_t id, const common::JsonText& m) { bridge.send_channel(id, m); });
  handle.set_event_sink([&bridge](const std::string& e, const common::JsonText& p) { bridge.emit(e, p); });
  auto recorder = test_app.register_plugins_and_states();
  shell::DeepLinks deep_links(bridge, context.deep_link_schemes);
  host.add(deep_links.commands());

  const auto data_dir = shell::app_local_data_dir(context.package.identifier);
  if (!shell::ensure_private_dir(data_dir)) return 1;
  shell::LoopbackTransport transport(io, bridge, context, data_dir);
  if (auto started = transport.start(); !started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  auto work = asio::make_work_guard(io);
  auto finish = [&] {
    transport.stop();
    work.reset();
    io.stop();
  };
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](std::error_code, int) { finish(); });
  std::jthread input([&](std::stop_token stop) {
    read_link_lines(
        stop, [&](std::vector<std::string> urls) { asio::post(io, [&deep_links, urls] { deep_links.receive(urls); }); },
        [&] { asio::post(io, finish); });
  });
  print_line("LOOPBACK", transport.login_url());
  io.run();
  velmora_lib::recording::shutdown_recordings(*recorder);
  handle.set_event_sink(nullptr);
  handle.set_channel_sink(nullptr);
  test_app.runtime().shutdown();
  input.request_stop();
  input.join();
  return 0;
}
