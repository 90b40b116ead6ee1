// The connection under the subscription client's WebSocket: TCP, plain or
// with TLS, behind one type. Beast's WebSocket operations are templates over
// the stream they run on; over this one they are compiled once, and the TLS
// layer's operations only here, for one completion type each, instead of
// once per stream and per WebSocket operation that reaches them.
//
// It is an asynchronous stream as Beast and Asio define one. A read or write
// takes at most kMaxBuffers buffers of its sequence (as a read or write of
// "some" bytes may); the handler keeps its executor and cancellation slot, not
// its allocator.
#pragma once

#include <array>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace boost::asio::ssl {
class context;
}

namespace gqlclient {

class Connection {
 public:
  using executor_type = boost::asio::any_io_executor;
  static constexpr size_t kMaxBuffers = 16;

  // The leading non-empty buffers of a sequence, held by value: the
  // operation keeps its copy until it completes.
  template <class Buffer>
  struct Buffers {
    std::array<Buffer, kMaxBuffers> items;
    size_t count = 0;
    const Buffer* begin() const { return items.data(); }
    const Buffer* end() const { return items.data() + count; }
  };

  // A completion handler with its executor and cancellation slot.
  template <class Signature>
  struct Completion {
    executor_type executor;
    boost::asio::cancellation_slot slot;
    std::move_only_function<Signature> call;
  };
  using Transferred = Completion<void(boost::beast::error_code, size_t)>;
  using Done = Completion<void(boost::beast::error_code)>;

  // With `tls`, the connection speaks TLS once StartTls has succeeded.
  Connection(executor_type executor, boost::asio::ssl::context* tls);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  executor_type get_executor() const { return executor_; }
  bool tls() const;

  // Connects to the first endpoint that accepts.
  boost::asio::awaitable<boost::beast::error_code> Connect(
      const boost::asio::ip::tcp::resolver::results_type& endpoints);
  // Names `host` to the server (SNI) and requires it in the certificate;
  // false when the name cannot be set.
  bool VerifyHost(const std::string& host);
  boost::asio::awaitable<boost::beast::error_code> Handshake();
  // Drops the socket: pending operations end with an error.
  void Close();

  // Reads the reply to the WebSocket upgrade alongside the WebSocket, which
  // reads a reply whole before it looks at its status: once the status line
  // and headers are in, a 401 or 403 ends the read at once with
  // websocket::error::upgrade_declined, whatever body follows. Call before
  // the upgrade's handshake.
  void WatchUpgradeReply();
  // The status of the upgrade's reply once its headers were read, else 0.
  int upgrade_status() const;
  // Whether the watch ended the read for a 401 or 403.
  bool upgrade_refused() const;

  template <class MutableBufferSequence, class Token>
  auto async_read_some(const MutableBufferSequence& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::beast::error_code, size_t)>(
        [this](auto handler, const MutableBufferSequence& b) {
          ReadSome(Gather<boost::asio::mutable_buffer>(b), Erase<Transferred>(std::move(handler)));
        },
        token, buffers);
  }

  template <class ConstBufferSequence, class Token>
  auto async_write_some(const ConstBufferSequence& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::beast::error_code, size_t)>(
        [this](auto handler, const ConstBufferSequence& b) {
          WriteSome(Gather<boost::asio::const_buffer>(b), Erase<Transferred>(std::move(handler)));
        },
        token, buffers);
  }

  // The WebSocket's closing handshake ends with this (found by Beast through
  // async_teardown below): TLS's close_notify where it applies, then TCP's.
  template <class Handler>
  void StartTeardown(boost::beast::role_type role, Handler&& handler) {
    Teardown(role, Erase<Done>(std::forward<Handler>(handler)));
  }

 private:
  struct Impl;

  template <class Buffer, class Sequence>
  static Buffers<Buffer> Gather(const Sequence& sequence) {
    Buffers<Buffer> out;
    for (auto it = boost::asio::buffer_sequence_begin(sequence);
         it != boost::asio::buffer_sequence_end(sequence) && out.count < kMaxBuffers; ++it) {
      Buffer b(*it);
      if (b.size() != 0) out.items[out.count++] = b;
    }
    return out;
  }

  template <class Erased, class Handler>
  Erased Erase(Handler&& handler) {
    auto executor = boost::asio::get_associated_executor(handler, executor_);
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    return Erased{std::move(executor), slot, std::forward<Handler>(handler)};
  }

  void ReadSome(const Buffers<boost::asio::mutable_buffer>& buffers, Transferred done);
  void WriteSome(const Buffers<boost::asio::const_buffer>& buffers, Transferred done);
  void Teardown(boost::beast::role_type role, Done done);

  executor_type executor_;
  std::unique_ptr<Impl> impl_;
};

// Beast's customisation points for a stream of its own type.
void beast_close_socket(Connection& connection);

template <class TeardownHandler>
void async_teardown(boost::beast::role_type role, Connection& connection,
                    TeardownHandler&& handler) {
  connection.StartTeardown(role, std::forward<TeardownHandler>(handler));
}

}  // namespace gqlclient
