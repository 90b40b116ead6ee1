#include "gqlclient/connection.h"

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <optional>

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

}  // namespace

struct Connection::Impl {
  Impl(executor_type executor, ssl::context* context) : socket(executor) {
    if (context != nullptr) secure.emplace(socket, *context);
  }

  asio::ip::tcp::socket socket;
  std::optional<ssl::stream<asio::ip::tcp::socket&>> secure;  // over `socket`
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

void Connection::ReadSome(const Buffers<asio::mutable_buffer>& buffers, Transferred done) {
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
