// The operation threads of a GraphQL handler: parsing, validation and
// execution of requests, off the connections' I/O threads. Each connection
// has a turn: the threads take the connections that wait, one operation of
// each in turn, so a client that queues many slow operations holds up the
// others by at most one of its operations per free thread, not by its whole
// backlog. Operations that cost much (see graphql/cost.h) take a lane of
// their own, which leaves one thread to the cheap ones: a crowd of clients
// with expensive queries holds up the page's small ones by at most one
// cheap operation of each connection ahead.
#pragma once

#include <array>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace gqlserver::transport {

class OperationThreads {
 public:
  // A connection's operations are known by its key: any address that stays
  // the connection's own while an operation of it waits.
  using Key = const void*;
  // Cheap jobs may run on every thread, costly ones on all but one.
  enum class Lane { kCheap, kCostly };

  // threads == 0: one per CPU the process may use, at least 2.
  explicit OperationThreads(size_t threads);
  // Joins the threads once their running operations end; operations that
  // have not begun are dropped.
  ~OperationThreads();
  OperationThreads(const OperationThreads&) = delete;
  OperationThreads& operator=(const OperationThreads&) = delete;

  // Queues `job` behind the other waiting jobs of `key` in `lane`. Jobs of
  // different keys are taken in turn, the lanes' in the order in which their
  // turns came; those of one key in order, and several at once when no other
  // key waits.
  void Post(Key key, std::move_only_function<void()> job, Lane lane = Lane::kCheap);

  size_t threads() const { return threads_.size(); }

 private:
  struct Turn {
    Key key;
    Lane lane;
    uint64_t stamp;  // when its turn came: the lanes are served in that order
    std::deque<std::move_only_function<void()>> jobs;
  };
  struct TurnKey {
    Key key;
    Lane lane;
    bool operator==(const TurnKey&) const = default;
  };
  struct TurnHash {
    size_t operator()(const TurnKey& k) const {
      return std::hash<Key>()(k.key) ^ static_cast<size_t>(k.lane);
    }
  };
  void Run();
  // A lane with a job that may start now; null when none (call under mu_).
  std::list<Turn>* Next();

  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  size_t idle_ = 0;    // threads waiting for a job
  size_t waking_ = 0;  // of those, signalled and not yet awake
  // Per lane, the keys with waiting jobs, the next to be served first.
  std::array<std::list<Turn>, 2> turns_;
  std::unordered_map<TurnKey, std::list<Turn>::iterator, TurnHash> lanes_;
  uint64_t stamps_ = 0;
  size_t costly_running_ = 0;
  size_t max_costly_ = 1;
  std::vector<std::thread> threads_;
};

// Runs `fn` (T()) on the operation threads in the turn of `key` and gives its
// result, or its exception, to the awaiting coroutine on that coroutine's
// executor.
template <typename T, typename Fn>
boost::asio::awaitable<T> RunOperation(
    OperationThreads& threads, OperationThreads::Key key, Fn fn,
    OperationThreads::Lane lane = OperationThreads::Lane::kCheap) {
  namespace asio = boost::asio;
  return asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, T)>(
      [&threads, key, lane](auto handler, Fn fn) {
        // The coroutine's io_context keeps running while the result is on
        // its way.
        auto work = asio::prefer(asio::get_associated_executor(handler),
                                 asio::execution::outstanding_work.tracked);
        threads.Post(
            key,
            [handler = std::move(handler), fn = std::move(fn), work = std::move(work)]() mutable {
              std::exception_ptr failure;
              T result{};
              try {
                result = fn();
              } catch (...) {
                failure = std::current_exception();
              }
              asio::post(work, [handler = std::move(handler), failure,
                                result = std::move(result)]() mutable {
                std::move(handler)(failure, std::move(result));
              });
            },
            lane);
      },
      asio::use_awaitable, std::move(fn));
}

}  // namespace gqlserver::transport
