// The subscription client of the platform as types, without the JSON
// library: for code that makes, holds or hands on a subscriber. The client
// speaks the "graphql-ws" subprotocol over WebSocket (connection_init,
// connection_ack, start, data, error, complete, stop, ka); TLS for wss://
// verifies the certificate chain against the system's roots and the host
// name. The variables and documents of subscriptions are subscription.h's.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "gqlclient/client.h"
#include "http/fwd.h"

namespace gqlclient {

// The value a message handler returns to end the stream: the client closes
// itself and Run returns the result of that close. Recognised by identity.
extern const base::Error ErrSubscriptionStopped;
// The cause of Run's error when the server refused the opening handshake with
// 401 or 403: the token is wrong, and trying again would not help.
extern const base::Error ErrNotAuthorized;

// One field of a subscription record: `tag` is "name" or "name(args)", or
// "... on Type" for an inline fragment; `fields` is its selection.
struct Field {
  std::string tag;
  std::vector<Field> fields = {};
};

struct SubscriptionVariable;  // subscription.h

// Called with the data of a "data" message, or with null data and an error
// for a message that carried errors or could not be read.
using MessageHandler = std::function<base::Error(const Json& data, const base::Error& err)>;
// Receives the errors of the stream; an error ends Run with it, none makes the
// client connect again and start its subscriptions anew.
using ErrorCallback = std::function<base::Error(const base::Error& err)>;

// An error callback that lets the client connect again after the first
// stream error and ends the stream with the next one: `first` is called with
// the first error, `second` with both. Safe to call from any task.
ErrorCallback RetryOnce(
    std::function<void(const base::Error& first)> first,
    std::function<void(const base::Error& first, const base::Error& second)> second);

// What the callers of a subscription client need of it.
class Subscriber {
 public:
  virtual ~Subscriber() = default;
  virtual base::Expected<std::string> Subscribe(const std::vector<Field>& record,
                                                const std::vector<SubscriptionVariable>& variables,
                                                MessageHandler handler) = 0;
  virtual base::Expected<void> Run() = 0;
  virtual base::Expected<void> Close() = 0;
};

struct SubscriptionOptions {
  std::string url;                    // ws:// or wss://
  std::vector<http::Header> headers;  // sent with the opening handshake
  std::chrono::milliseconds write_timeout{60000};
  // A connection without a message for this long (control frames do not
  // count), or whose ping goes unanswered as long, counts as lost.
  std::chrono::milliseconds read_timeout{60000};
  // Connection attempts start at least this far apart, and a failed one is
  // followed by a wait this long.
  std::chrono::milliseconds retry_delay{1000};
  // Connection attempts give up once this much time has passed since the
  // first of those in a row that delivered no message of a subscription
  // (acknowledged and then cut counts as failed).
  std::chrono::milliseconds retry_timeout{60000};
  // One attempt (resolving, connecting, the TLS and WebSocket handshakes and
  // the wait for the server's acknowledgement) ends within this, and within
  // what is left of retry_timeout: a peer that stalls or trickles its answer
  // cannot hold it.
  std::chrono::milliseconds attempt_timeout{30000};
  size_t read_limit = 10 * 1024 * 1024;
};

class SubscriptionClient : public Subscriber {
 public:
  explicit SubscriptionClient(SubscriptionOptions options);
  ~SubscriptionClient() override;
  SubscriptionClient(const SubscriptionClient&) = delete;
  SubscriptionClient& operator=(const SubscriptionClient&) = delete;

  // Handlers run on the task that calls Run, one message at a time, in order.
  SubscriptionClient& OnError(ErrorCallback callback);

  // Registers a subscription; it starts when Run connects (or at once when
  // Run is already connected). Returns its identifier.
  base::Expected<std::string> Subscribe(const std::vector<Field>& record,
                                        const std::vector<SubscriptionVariable>& variables,
                                        MessageHandler handler) override;
  // Blocks while messages are read and handed to the handlers. Returns when no
  // subscription runs any more (without an error callback, with the error of
  // an "error" message that ended one), when the stream was stopped or closed (the
  // result of that close), with the error callback's error, with an error
  // caused by ErrNotAuthorized at once when the handshake was refused with 401
  // or 403, or with "retry timeout, <last connection error>" when no
  // connection could be made. Only a subscription the server started on an
  // acknowledged connection ends: a connection closed, or a "complete" sent,
  // before that is a failed attempt.
  base::Expected<void> Run() override;
  // Stops what still runs and closes the connection; may be called from any
  // task. A second close does nothing.
  base::Expected<void> Close() override;

  const SubscriptionOptions& options() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace gqlclient
