#include "internal/appdev/watcher.h"

#include <algorithm>
#include <optional>
#include <variant>

#include "slog/slog.h"

namespace quorvel::appdev {
namespace {

// While a write is held back, the task looks at the clock at least this
// often, so that a clock that is not the system's is followed too.
constexpr auto kRecheck = std::chrono::milliseconds(50);

struct ChannelClosed {};
using WatchInput = std::variant<FileEvent, base::Error, ChannelClosed>;

// Moves the values of one of the watcher's channels into the task's inbox;
// a closed channel is passed on as ChannelClosed.
template <typename T>
std::jthread Forward(base::Channel<T>& from, base::Channel<WatchInput>& inbox) {
  return std::jthread([&from, &inbox](std::stop_token stop) {
    while (auto value = from.Receive(stop)) {
      if (!inbox.Send(WatchInput(std::move(*value)), stop)) return;
    }
    if (!stop.stop_requested()) inbox.Send(WatchInput(ChannelClosed{}), stop);
  });
}

void RunWatch(std::stop_token stop, std::unique_ptr<FileWatcher> watcher, Clock& clock,
              Clock::duration interval, std::shared_ptr<ChangeChannel> changes) {
  base::Channel<WatchInput> inbox(1);
  {
    std::jthread events = Forward(watcher->GetEvents(), inbox);
    std::jthread errors = Forward(watcher->GetErrors(), inbox);

    Clock::time_point last_pass = clock.Now();
    std::optional<std::string> held;  // a write that came too soon
    auto pass = [&](const std::string& path) {
      Clock::time_point now = clock.Now();
      if (!changes->Send(path, stop)) return false;
      last_pass = now;
      held.reset();
      return true;
    };

    for (;;) {
      if (held && clock.Since(last_pass) > interval && !pass(*held)) break;
      std::optional<WatchInput> input;
      if (held) {
        auto wait = std::clamp<Clock::duration>(interval - clock.Since(last_pass),
                                                std::chrono::milliseconds(1), kRecheck);
        input = inbox.ReceiveFor(wait + std::chrono::milliseconds(1), stop);
      } else {
        input = inbox.Receive(stop);
      }
      if (stop.stop_requested()) break;
      if (!input) continue;
      if (std::holds_alternative<ChannelClosed>(*input)) break;
      if (const auto* err = std::get_if<base::Error>(&*input)) {
        slog::Warn("error watching app code", {{"error", *err}});
        continue;
      }
      const FileEvent& event = std::get<FileEvent>(*input);
      Clock::duration elapsed = clock.Since(last_pass);
      if (!event.Has(kFileWrite)) continue;
      if (elapsed > interval) {
        if (!pass(event.Path)) break;
      } else {
        held = event.Path;
      }
    }
    // The forwarders stop before the watcher and its channels go.
  }
  watcher->Close();
  changes->Close();
}

}  // namespace

TimeClock::time_point TimeClock::Now() { return std::chrono::steady_clock::now(); }

TimeClock::duration TimeClock::Since(time_point t) { return std::chrono::steady_clock::now() - t; }

base::Expected<AppChangeWatch> WatchAppChanges(std::string path, FileWatcherFactory& factory,
                                               Clock& clock, Clock::duration interval) {
  auto changes = std::make_shared<ChangeChannel>(1);
  auto watcher = factory.Create();
  if (!watcher) return base::Fail(watcher.error());
  if (auto added = (*watcher)->Add(path); !added) {
    (void)(*watcher)->Close();
    return base::Fail(added.error());
  }
  std::jthread task(RunWatch, std::move(*watcher), std::ref(clock), interval, changes);
  return AppChangeWatch(std::move(changes), std::move(task));
}

}  // namespace quorvel::appdev
