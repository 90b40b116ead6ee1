// A bounded, closable channel with a cancellable wait, for handing values
// from one task to another. A reader that must not hold a thread while it
// waits asks to be told when a value is at hand (OnReady) instead.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace base {

template <typename T>
class Channel {
 public:
  // capacity is at least 1.
  explicit Channel(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Waits while the channel is full. False when the channel is closed or the
  // wait was cancelled; the value is then dropped.
  bool Send(T value, std::stop_token stop = {}) {
    std::unique_lock lock(mu_);
    if (!not_full_.wait(lock, stop, [&] { return closed_ || items_.size() < capacity_; })) {
      return false;
    }
    if (closed_) return false;
    items_.push_back(std::move(value));
    not_empty_.notify_one();
    std::function<void()> ready = std::move(ready_);
    lock.unlock();
    if (ready) ready();
    return true;
  }

  // False when the channel is full or closed.
  bool TrySend(T value) {
    std::unique_lock lock(mu_);
    if (closed_ || items_.size() >= capacity_) return false;
    items_.push_back(std::move(value));
    not_empty_.notify_one();
    std::function<void()> ready = std::move(ready_);
    lock.unlock();
    if (ready) ready();
    return true;
  }

  // Calls `ready` once, when a Receive would not wait: at once, on this
  // thread, when a value is queued or the channel is closed; otherwise from
  // the Send or Close that makes it so, on that thread, outside the
  // channel's lock. A hook not yet called is replaced by the next one.
  void OnReady(std::function<void()> ready) {
    std::unique_lock lock(mu_);
    if (closed_ || !items_.empty()) {
      lock.unlock();
      ready();
      return;
    }
    std::swap(ready_, ready);
    lock.unlock();
    // `ready` now holds the replaced hook, dropped outside the lock.
  }

  // Waits for the next value. Empty once the channel is closed and drained,
  // or when the wait was cancelled.
  std::optional<T> Receive(std::stop_token stop = {}) {
    std::unique_lock lock(mu_);
    if (!not_empty_.wait(lock, stop, [&] { return closed_ || !items_.empty(); })) {
      return std::nullopt;
    }
    return PopLocked();
  }

  // Receive that gives up after timeout (empty then, as on a closed and
  // drained channel or a cancelled wait).
  template <typename Rep, typename Period>
  std::optional<T> ReceiveFor(std::chrono::duration<Rep, Period> timeout,
                              std::stop_token stop = {}) {
    std::unique_lock lock(mu_);
    not_empty_.wait_for(lock, stop, timeout, [&] { return closed_ || !items_.empty(); });
    return PopLocked();
  }

  std::optional<T> TryReceive() {
    std::lock_guard lock(mu_);
    return PopLocked();
  }

  // Wakes every waiter; values already queued can still be received.
  void Close() {
    std::unique_lock lock(mu_);
    closed_ = true;
    not_empty_.notify_all();
    not_full_.notify_all();
    std::function<void()> ready = std::move(ready_);
    lock.unlock();
    if (ready) ready();
  }

  bool closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

  size_t size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }

 private:
  std::optional<T> PopLocked() {
    if (items_.empty()) return std::nullopt;
    T value = std::move(items_.front());
    items_.pop_front();
    not_full_.notify_one();
    return value;
  }

  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable_any not_empty_;
  std::condition_variable_any not_full_;
  std::deque<T> items_;
  std::function<void()> ready_;  // the reader's OnReady hook
  bool closed_ = false;
};

}  // namespace base
