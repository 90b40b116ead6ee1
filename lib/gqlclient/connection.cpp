#include "gqlclient/connection.h"

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <optional>
#include <string>

namespace gqlclient {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;

namespace {

// What the operations below complete with: one type each, whatever asked.
template <class Signature>
auto Bound(Connection::Completion<Signature>&& done) {
  return asio::bind_cancellation_slot(done.slot,
                                      asio::bind_executor(done.executor, std::move(done.call)));
}

// The head of the upgrade's reply, parsed from the bytes the WebSocket reads
// as they arrive. Shared with the reads in flight, which may complete after
// the connection is gone.
struct UpgradeWatch {
  // Its body is never read, so no length it declares fails the head.
  UpgradeWatch() { parser.body_limit(boost::none); }

  beast::http::response_parser<beast::http::empty_body> parser;
  std::string pending;  // read, not yet taken by the parser; within its header limit
  bool active = true;
  bool refused = false;
  int status = 0;

  // Takes the first n bytes of a read; true when they complete a head that
  // refuses the upgrade.
  bool Feed(const Connection::Buffers<asio::mutable_buffer>& buffers, size_t n) {
    for (const auto& b : buffers) {
      if (n == 0) break;
      size_t take = std::min(n, b.size());
      pending.append(static_cast<const char*>(b.data()), take);
      n -= take;
    }
    beast::error_code ec;
    size_t used = parser.put(asio::buffer(pending), ec);
    pending.erase(0, used);
    if (ec == beast::http::error::need_more) return false;
    // A head of any other status, or one that cannot be parsed, is the
    // WebSocket's to judge.
    active = false;
    pending = std::string();
    if (ec || !parser.is_header_done()) return false;
    status = static_cast<int>(parser.get().result_int());
    refused = status == 401 || status == 403;
    return refused;
  }
};

}  // namespace

struct Connection::Impl {
  Impl(executor_type executor, ssl::context* context) : socket(executor) {
    if (context != nullptr) secure.emplace(socket, *context);
  }

  asio::ip::tcp::socket socket;
  std::optional<ssl::stream<asio::ip::tcp::socket&>> secure;  // over `socket`
  std::shared_ptr<UpgradeWatch> watch;
};

Connection::Connection(executor_type executor, ssl::context* tls)
    : executor_(executor), impl_(std::make_unique<Impl>(executor, tls)) {}

Connection::~Connection() = default;

bool Connection::tls() const { return impl_->secure.has_value(); }

asio::awaitable<beast::error_code> Connection::Connect(
    const asio::ip::tcp::resolver::results_type& endpoints) {
  auto [ec, endpoint] =
      co_await asio::async_connect(impl_->socket, endpoints, asio::as_tuple(asio::use_awaitable));
  co_return ec;
}

bool Connection::VerifyHost(const std::string& host) {
  if (!impl_->secure) return true;
  if (!SSL_set_tlsext_host_name(impl_->secure->native_handle(), host.c_str())) return false;
  impl_->secure->set_verify_callback(ssl::host_name_verification(host));
  return true;
}

asio::awaitable<beast::error_code> Connection::Handshake() {
  if (!impl_->secure) co_return beast::error_code{};
  auto [ec] = co_await impl_->secure->async_handshake(ssl::stream_base::client,
                                                      asio::as_tuple(asio::use_awaitable));
  co_return ec;
}

void Connection::Close() {
  beast::error_code ignored;
  impl_->socket.close(ignored);
}

void Connection::WatchUpgradeReply() { impl_->watch = std::make_shared<UpgradeWatch>(); }

int Connection::upgrade_status() const { return impl_->watch ? impl_->watch->status : 0; }

bool Connection::upgrade_refused() const { return impl_->watch && impl_->watch->refused; }

void Connection::ReadSome(const Buffers<asio::mutable_buffer>& buffers, Transferred done) {
  if (impl_->watch && impl_->watch->active) {
    done.call = [watch = impl_->watch, buffers, call = std::move(done.call)](beast::error_code ec,
                                                                             size_t n) mutable {
      if (!ec && watch->active && watch->Feed(buffers, n)) {
        call(beast::websocket::error::upgrade_declined, 0);
        return;
      }
      call(ec, n);
    };
  }
  if (impl_->secure) {
    impl_->secure->async_read_some(buffers, Bound(std::move(done)));
  } else {
    impl_->socket.async_read_some(buffers, Bound(std::move(done)));
  }
}

void Connection::WriteSome(const Buffers<asio::const_buffer>& buffers, Transferred done) {
  if (impl_->secure) {
    impl_->secure->async_write_some(buffers, Bound(std::move(done)));
  } else {
    impl_->socket.async_write_some(buffers, Bound(std::move(done)));
  }
}

void Connection::Teardown(beast::role_type role, Done done) {
  if (impl_->secure) {
    beast::async_teardown(role, *impl_->secure, Bound(std::move(done)));
  } else {
    beast::websocket::async_teardown(role, impl_->socket, Bound(std::move(done)));
  }
}

void beast_close_socket(Connection& connection) { connection.Close(); }

}  // namespace gqlclient
