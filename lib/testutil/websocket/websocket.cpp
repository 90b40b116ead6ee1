/*
 * Runs the server end of a WebSocket over a connected socket with synchronous Beast calls. Accept
 * finishes the handshake before it makes the object, so Write and Close start from an open
 * session.
 */
#include "testutil/websocket/websocket.h"

#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket.hpp>
#include <string>

namespace testutil {

namespace websocket = boost::beast::websocket;

struct ServerWebSocket::Impl {
  // Declared before ws, so that it is destroyed after the socket that uses it.
  boost::asio::io_context io;
  websocket::stream<boost::asio::ip::tcp::socket> ws{io};
};

ServerWebSocket::ServerWebSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ServerWebSocket::~ServerWebSocket() = default;

std::unique_ptr<ServerWebSocket> ServerWebSocket::Accept(int fd, std::string_view subprotocol) {
  auto impl = std::make_unique<Impl>();
  boost::system::error_code ec;
  // The stream closes the descriptor it is given, so it gets a duplicate and the caller's fd stays
  // open.
  int copy = dup(fd);
  if (copy < 0) return nullptr;
  impl->ws.next_layer().assign(boost::asio::ip::tcp::v4(), copy, ec);
  if (ec) {
    close(copy);
    return nullptr;
  }
  // Set before accept, which applies it to the handshake response.
  impl->ws.set_option(websocket::stream_base::decorator(
      [protocol = std::string(subprotocol)](websocket::response_type& res) {
        res.set(boost::beast::http::field::sec_websocket_protocol, protocol);
      }));
  impl->ws.accept(ec);
  if (ec) return nullptr;
  return std::unique_ptr<ServerWebSocket>(new ServerWebSocket(std::move(impl)));
}

bool ServerWebSocket::Write(std::string_view text) {
  boost::system::error_code ec;
  impl_->ws.text(true);
  impl_->ws.write(boost::asio::buffer(text), ec);
  return !ec;
}

bool ServerWebSocket::Close(uint16_t code) {
  boost::system::error_code ec;
  impl_->ws.close(websocket::close_reason(code), ec);
  return !ec;
}

}  // namespace testutil
