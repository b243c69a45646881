#pragma once
// The loopback test transport: the page and the same invoke/listen bridge
// over HTTP on 127.0.0.1, so that the page can be driven in a headless
// browser. For test builds only: the shipped executable never links it.
//
// Every request needs the per-run token: the browser first opens
// login_url(), which sets it as a same-site, HTTP-only cookie. Invocations
// are POSTed to /__velmora/ipc (refused from any other origin), events and
// channel messages stream from /__velmora/events (server-sent events), local
// files come from /__velmora/asset/<encoded path>, and every other path is
// the page, served as the window serves it, with the bridge script added to
// its HTML. POST /__velmora/launch with a launch message (as a later launch
// of the application sends it) stands in for a second launch.

#include "platform/shell/app_context.hpp"
#include "platform/shell/bridge.hpp"
#include "platform/shell/single_instance.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/strand.hpp>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

namespace shell {

class LoopbackTransport : public PageSink {
 public:
  // `io` must be run by one thread, the owner of the page; the bridge's
  // poster posts to the same io_context.
  LoopbackTransport(asio::io_context& io, Bridge& bridge, const AppContext& context, std::filesystem::path asset_scope);
  ~LoopbackTransport() override;

  // Listens on 127.0.0.1 at a port the system picks.
  common::Status start();
  void stop();

  unsigned short port() const { return port_; }
  std::string origin() const;
  std::string login_url() const;

  void deliver(const std::string& envelope) override;

  // What a launch posted to /__velmora/launch does (on the transport's thread).
  void on_launch(std::function<void(const Launch&)> handler) { on_launch_ = std::move(handler); }

 private:
  class Session;
  friend class Session;

  void accept();

  asio::strand<asio::io_context::executor_type> strand_;
  asio::ip::tcp::acceptor acceptor_;
  Bridge& bridge_;
  const AppContext& context_;
  std::filesystem::path asset_scope_;
  std::string token_;
  std::string csp_;
  unsigned short port_ = 0;
  std::set<std::shared_ptr<Session>> subscribers_;  // open event streams
  std::uint64_t delivered_ = 0;                     // events sent so far, each frame's id
  std::function<void(const Launch&)> on_launch_;
};

}  // namespace shell
