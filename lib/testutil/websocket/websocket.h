// The server side of a WebSocket, for a test's own peer on loopback: the
// opening handshake answered with a subprotocol, then text messages and a
// close, each blocking on the socket. Beast is compiled here, once, so that
// a test scripting a hostile or broken server does not compile it again.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace testutil {

class ServerWebSocket {
 public:
  // Reads the client's opening request on a copy of `fd` and accepts it with
  // `subprotocol`; null when the request is not a WebSocket upgrade or the
  // client went away.
  static std::unique_ptr<ServerWebSocket> Accept(int fd, std::string_view subprotocol);
  ~ServerWebSocket();

  // False when the client went away.
  bool Write(std::string_view text);
  // Sends a close frame with `code` and waits for the client's.
  bool Close(uint16_t code);

 private:
  struct Impl;
  explicit ServerWebSocket(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace testutil
