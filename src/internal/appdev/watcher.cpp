/*
 * A coroutine takes a file watcher's notices, passes a write on if more than the interval has gone
 * by since the last one passed, and otherwise holds it until then. The channel of changes has no
 * buffer, so each send waits for a receiver. The coroutine and the returned watch share the
 * watcher and the channel, so either may go first.
 */
#include "internal/appdev/watcher.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>

#include "slog/slog.h"

namespace quorvel::appdev {
namespace {

using namespace asio::experimental::awaitable_operators;

// While a write is held back, the task looks at the clock at least this
// often, so that a clock that is not the system's is followed too.
constexpr auto kRecheck = std::chrono::milliseconds(50);

asio::awaitable<void> RunWatch(std::shared_ptr<FileWatcher> watcher, Clock& clock,
                               Clock::duration interval, std::shared_ptr<ChangeChannel> changes) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer recheck(executor);
  NoticeChannel& notices = watcher->GetNotices();
  // Counts as a pass, so a write within the first interval is held back too.
  Clock::time_point last_pass = clock.Now();
  std::optional<std::string> held;  // a write that came too soon
  auto pass = [&](std::string path) -> asio::awaitable<bool> {
    // Taken before the send, so time spent waiting for the receiver counts towards the interval.
    Clock::time_point now = clock.Now();
    auto [ec] = co_await changes->async_send(boost::system::error_code{}, std::move(path),
                                             asio::as_tuple(asio::use_awaitable));
    if (ec) co_return false;
    last_pass = now;
    // Also drops an older held write when a newer one is passed directly.
    held.reset();
    co_return true;
  };

  for (;;) {
    // Tested on every turn, so a stream of notices cannot put off a write that is due.
    if (held && clock.Since(last_pass) > interval && !co_await pass(*held)) break;
    std::optional<WatchNotice> notice;
    if (held) {
      // With an interval of 100 ms, 70 ms gone gives 30 ms, and 10 ms gone gives 90, cut to 50.
      auto wait = std::clamp<Clock::duration>(interval - clock.Since(last_pass),
                                              std::chrono::milliseconds(1), kRecheck);
      // One more millisecond, because the test above wants strictly more than the interval.
      recheck.expires_after(wait + std::chrono::milliseconds(1));
      // Only one channel is raced, so a notice is never taken and dropped.
      auto got = co_await (notices.async_receive(asio::as_tuple(asio::use_awaitable)) ||
                           recheck.async_wait(asio::as_tuple(asio::use_awaitable)));
      if (got.index() == 1) continue;
      auto [ec, n] = std::get<0>(std::move(got));
      if (ec) break;
      notice = std::move(n);
    } else {
      auto [ec, n] = co_await notices.async_receive(asio::as_tuple(asio::use_awaitable));
      if (ec) break;
      notice = std::move(n);
    }
    if (const auto* err = std::get_if<base::Error>(&*notice)) {
      slog::Warn("error watching app code", {{"error", *err}});
      continue;
    }
    const FileEvent& event = std::get<FileEvent>(*notice);
    Clock::duration elapsed = clock.Since(last_pass);
    if (!event.Has(kFileWrite)) continue;
    if (elapsed > interval) {
      if (!co_await pass(event.Path)) break;
    } else {
      // The latest write replaces the one held: three quick writes lead to one pass, with the last
      // path.
      held = event.Path;
    }
  }
  (void)watcher->Close();
  // Tells the receiver that no more changes will come.
  changes->close();
}

}  // namespace

AppChangeWatch::~AppChangeWatch() {
  // The task sees its channels closed and ends.
  if (watcher_) (void)watcher_->Close();
  if (changes_) changes_->close();
}

base::Expected<AppChangeWatch> WatchAppChanges(asio::any_io_executor executor, std::string path,
                                               FileWatcherFactory& factory, Clock& clock,
                                               Clock::duration interval) {
  auto changes = std::make_shared<ChangeChannel>(executor, 0);
  BASE_ASSIGN_OR_RETURN(std::shared_ptr<FileWatcher> watcher, factory.Create());
  if (auto added = watcher->Add(path); !added) {
    (void)watcher->Close();
    return base::Fail(added.error());
  }
  asio::co_spawn(executor, RunWatch(watcher, clock, interval, changes), asio::detached);
  return AppChangeWatch(std::move(changes), std::move(watcher));
}

}  // namespace quorvel::appdev
