#include "tests/support/loopback/loopback_transport.hpp"

#include "common/random_token.hpp"
#include "platform/shell/asset_protocol.hpp"
#include "platform/shell/page_message.hpp"
#include "platform/shell/page_scheme.hpp"
#include "tests/support/loopback/http_message.hpp"
#include "tests/support/loopback/loopback_bridge_script.hpp"

#include <asio/bind_executor.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>

#include <deque>

namespace shell {
namespace {

// A head whose blank line ends past 64 KiB closes the connection without an answer.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
// A Content-Length above 256 MiB is answered with 413 before any body is read.
constexpr std::size_t kMaxBodyBytes = 256u << 20;
// Name of the cookie that carries the per-run token set by the login path.
constexpr const char* kCookie = "velmora_token";

// The bridge script runs before any of the page's own scripts.
void add_bridge_script(std::string& html) {
  // The tag goes right after "<head>", whose 6 characters give the offset. For example,
  // "<html><head><title>" becomes "<html><head><script ...><title>". find is exact and
  // case-sensitive, so "<HEAD>" or "<head lang=...>" is not matched, and then the tag goes at
  // position 0.
  const std::string tag = "<script src=\"/__velmora/bridge.js\"></script>";
  const auto head = html.find("<head>");
  html.insert(head == std::string::npos ? 0 : head + 6, tag);
}

}  // namespace

// One accepted connection. Handlers capture a shared_ptr to it, so it lives until its last pending
// read or write completes. An event-stream session also lives as long as it stays in the owner's
// subscribers_.
class LoopbackTransport::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(LoopbackTransport& owner, asio::ip::tcp::socket socket) : owner_(owner), socket_(std::move(socket)) {}

  // buffer_ may already hold body bytes read past the blank line; on_head takes those first.
  void read_head() {
    auto self = shared_from_this();
    asio::async_read_until(socket_, buffer_, "\r\n\r\n",
                           asio::bind_executor(owner_.strand_, [self](std::error_code ec, std::size_t size) {
                             // size counts the bytes up to and including the "\r\n\r\n" delimiter.
                             if (ec || size > kMaxHeadBytes) return self->close();
                             self->on_head(size);
                           }));
  }

  // Sends on the transport's strand; writes go out one after the other.
  void send(std::string data, bool close_after) {
    // A write starts only when the queue was empty, so at most one async_write is in flight. Once
    // close_after_ is set it stays set, and the socket closes after the queue drains.
    pending_.push_back(std::move(data));
    close_after_ = close_after_ || close_after;
    if (pending_.size() == 1) write_next();
  }

  // Errors are ignored because the peer may already be gone. Removing the session from
  // subscribers_ stops deliver from writing to it; handlers still holding self keep it alive until
  // they finish.
  void close() {
    std::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    owner_.subscribers_.erase(shared_from_this());
  }

 private:
  // Example: a Content-Length of 100 with 30 body bytes already buffered copies those 30. The body
  // is then resized to 100, and the remaining 70 are read straight into offset 30.
  void on_head(std::size_t size) {
    std::string head(asio::buffers_begin(buffer_.data()),
                     asio::buffers_begin(buffer_.data()) + static_cast<long>(size));
    buffer_.consume(size);
    auto request = parse_request_head(head);
    if (!request) return send(format_response(text_response(400, "Bad Request", "bad request")), true);
    std::size_t length = 0;
    // A missing header leaves length 0. strtoull turns a non-numeric value into 0 as well.
    if (auto text = request->header("content-length")) length = std::strtoull(text->c_str(), nullptr, 10);
    if (length > kMaxBodyBytes)
      return send(format_response(text_response(413, "Payload Too Large", "too large")), true);
    request_ = std::move(*request);
    const std::size_t buffered = std::min(length, buffer_.size());
    request_.body.assign(asio::buffers_begin(buffer_.data()),
                         asio::buffers_begin(buffer_.data()) + static_cast<long>(buffered));
    buffer_.consume(buffered);
    // This also covers the zero-length case, so a bodiless request is handled without another
    // read.
    if (buffered == length) return owner_handle();
    request_.body.resize(length);
    auto self = shared_from_this();
    asio::async_read(socket_, asio::buffer(request_.body.data() + buffered, length - buffered),
                     asio::bind_executor(owner_.strand_, [self](std::error_code ec, std::size_t) {
                       if (ec) return self->close();
                       self->owner_handle();
                     }));
  }

  void owner_handle();

  // The front string is popped only after its write completes, so the buffer stays valid during
  // the write. deque::push_back in send does not move existing elements, so the reference to the
  // front remains good.
  void write_next() {
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(pending_.front()),
                      asio::bind_executor(owner_.strand_, [self](std::error_code ec, std::size_t) {
                        self->pending_.pop_front();
                        if (ec) return self->close();
                        if (!self->pending_.empty()) return self->write_next();
                        if (self->close_after_) self->close();
                      }));
  }

  LoopbackTransport& owner_;
  asio::ip::tcp::socket socket_;
  // Holds bytes read past the current point: the rest of a head read and any body bytes that
  // followed it.
  asio::streambuf buffer_;
  // A member rather than a local, because async_read writes the body straight into request_.body.
  HttpRequest request_;
  std::deque<std::string> pending_;
  bool close_after_ = false;
  friend class LoopbackTransport;
};

// Routes one request. The login path needs no cookie; every other path needs the cookie to equal
// token_. An absent cookie or query value is nullopt, which compares unequal to the token and gets
// a 403.
void LoopbackTransport::Session::owner_handle() {
  auto& owner = owner_;
  const auto& request = request_;
  // Every answer except the event stream closes the connection, keeping to one request per
  // connection.
  auto respond = [this](const SchemeResponse& response) { send(format_response(response), true); };
  if (request.path == "/__velmora/login") {
    if (request.query_value("token") != owner.token_) return respond(text_response(403, "Forbidden", "forbidden"));
    SchemeResponse redirect = text_response(302, "Found", "");
    // The redirect to "/" stores the token as an HTTP-only, same-site cookie, so later requests
    // from the page pass the check below.
    redirect.headers = {
        {"Location", "/"},
        {"Set-Cookie", std::string(kCookie) + "=" + owner.token_ + "; Path=/; HttpOnly; SameSite=Strict"}};
    return respond(redirect);
  }
  if (request.cookie(kCookie) != owner.token_) return respond(text_response(403, "Forbidden", "forbidden"));
  if (request.path == "/__velmora/bridge.js") {
    SchemeResponse script;
    script.content_type = "text/javascript";
    script.body = loopback_bridge_script();
    return respond(script);
  }
  // Stays open: close_after is false and the session joins subscribers_. If three events were
  // already delivered, the sync frame carries id 3, so the page treats answers stamped 3 or less
  // as ready.
  if (request.path == "/__velmora/events") {
    owner.subscribers_.insert(shared_from_this());
    // The first frame tells the page how many events went out before it listened.
    return send(
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
        "Connection: keep-alive\r\n\r\n: open\n\nid: " +
            std::to_string(owner.delivered_) + "\nevent: sync\ndata: 0\n\n",
        false);
  }
  if (request.path == "/__velmora/ipc") {
    const auto origin = request.header("origin");
    // A request without an Origin header passes; one with an Origin header must match this
    // server's origin exactly.
    if (request.method != "POST" || (origin && *origin != owner.origin()))
      return respond(text_response(403, "Forbidden", "forbidden"));
    // A body that does not parse as a page message gets a JSON answer built by reply_error, not a
    // plain-text error.
    auto parsed = parse_page_message(request.body);
    if (!parsed) {
      SchemeResponse refusal;
      refusal.content_type = "application/json";
      refusal.body = reply_error(parsed.error());
      return respond(refusal);
    }
    auto& message = *parsed;
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string())
      return respond(text_response(400, "Bad Request", "bad request"));
    // self keeps the session alive until the bridge calls back, however late that is.
    auto self = shared_from_this();
    // Moved, not copied: the bridge checks the depth, and a copy would recurse first.
    nlohmann::json args = message.contains("args") ? std::move(message["args"]) : nlohmann::json::object();
    owner.bridge_.invoke(message["cmd"].get<std::string>(), std::move(args),
                         InvokeSource{commands::Caller{"main", true, ""}, true}, [self](const std::string& envelope) {
                           SchemeResponse answer;
                           answer.content_type = "application/json";
                           // Events travel on the other connection: the page holds this
                           // answer until it has seen the events sent before it.
                           answer.headers.emplace_back("X-Velmora-Events", std::to_string(self->owner_.delivered_));
                           answer.body = envelope;
                           self->send(format_response(answer), true);
                         });
    return;
  }
  // Decodes a launch message, hands it to on_launch_ if one is set, and answers "ok" either way.
  if (request.path == "/__velmora/launch") {
    const auto origin = request.header("origin");
    if (request.method != "POST" || (origin && *origin != owner.origin()))
      return respond(text_response(403, "Forbidden", "forbidden"));
    auto launch = decode_launch(request.body);
    if (!launch) return respond(text_response(400, "Bad Request", launch.error()));
    if (owner.on_launch_) owner.on_launch_(*launch);
    return respond(text_response(200, "OK", "ok"));
  }
  if (request.path.rfind("/__velmora/asset/", 0) == 0) {
    const auto range = request.header("range");
    // 17 is the length of "/__velmora/asset/". The view points into request_.path, which outlives
    // the serve_asset call.
    AssetRequest asset{std::string_view(request.path).substr(17), request.method,
                       range ? std::optional<std::string_view>(*range) : std::nullopt, ""};
    return respond(serve_asset(asset, owner.asset_scope_));
  }
  // All remaining paths are served as the page, with the content security policy computed once.
  // Only HTML answers get the bridge tag.
  SchemeResponse page = serve_page(*owner.context_.assets, request.path, request.method, owner.csp_);
  if (page.content_type == "text/html") add_bridge_script(page.body);
  respond(page);
}

// The token is drawn once per transport, so each run needs its own login URL.
LoopbackTransport::LoopbackTransport(asio::io_context& io, Bridge& bridge, const AppContext& context,
                                     std::filesystem::path asset_scope)
    : strand_(asio::make_strand(io)),
      acceptor_(io),
      bridge_(bridge),
      context_(context),
      asset_scope_(std::move(asset_scope)),
      token_(common::random_token()),
      csp_(page_content_security_policy(*context.assets)) {}

LoopbackTransport::~LoopbackTransport() { bridge_.detach(this); }

// Port 0 lets the system pick the port, which is read back into port_ once listening succeeds. On
// any failure the function returns before attaching to the bridge or accepting.
common::Status LoopbackTransport::start() {
  std::error_code ec;
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return common::fail("Loopback transport: cannot listen on 127.0.0.1: " + ec.message());
  port_ = acceptor_.local_endpoint().port();
  bridge_.attach("main", this);
  accept();
  return {};
}

// Runs on the strand. subscribers_ is copied first because close erases each session from the set
// while the loop iterates.
void LoopbackTransport::stop() {
  asio::post(strand_, [this] {
    std::error_code ignored;
    acceptor_.close(ignored);
    auto sessions = subscribers_;
    for (const auto& session : sessions) session->close();
  });
}

std::string LoopbackTransport::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string LoopbackTransport::login_url() const { return origin() + "/__velmora/login?token=" + token_; }

// Re-arms after every connection. An error, such as the acceptor being closed by stop, ends the
// loop.
void LoopbackTransport::accept() {
  acceptor_.async_accept(asio::bind_executor(strand_, [this](std::error_code ec, asio::ip::tcp::socket socket) {
    if (ec) return;
    std::make_shared<Session>(*this, std::move(socket))->read_head();
    accept();
  }));
}

// The counter is incremented before the frame is built, so the first event has id 1. That id
// matches the X-Velmora-Events count an answer carries once this event has gone out.
void LoopbackTransport::deliver(const std::string& envelope) {
  ++delivered_;
  const std::string frame = "id: " + std::to_string(delivered_) + "\ndata: " + envelope + "\n\n";
  for (const auto& session : subscribers_) session->send(frame, false);
}

}  // namespace shell
