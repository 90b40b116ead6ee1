// A least-recently-used cache, safe for concurrent use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace gqlserver {

template <typename V, typename K = std::string>
class LruCache {
 public:
  // At most `capacity` entries, and at most `max_bytes` in the sizes given
  // to Add.
  explicit LruCache(size_t capacity, size_t max_bytes = SIZE_MAX)
      : capacity_(capacity == 0 ? 1 : capacity), max_bytes_(max_bytes) {}
  LruCache(const LruCache&) = delete;
  LruCache& operator=(const LruCache&) = delete;

  // The value under `key`, which becomes the most recently used.
  std::optional<V> Get(const K& key) {
    std::lock_guard lock(mu_);
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->value;
  }

  // Stores `value` under `key` as the most recently used entry, dropping the
  // least recently used ones while the cache holds too many entries or
  // bytes. `bytes` is what the entry holds; one larger than the whole cache
  // is not stored.
  void Add(const K& key, V value, size_t bytes = 0) {
    std::lock_guard lock(mu_);
    AddLocked(key, std::move(value), bytes);
  }

  // The value under `key` if there is one, else `value`, stored as by Add:
  // of two callers that made a value for one key at the same time, both get
  // the first one stored.
  V AddOrGet(const K& key, V value, size_t bytes = 0) {
    std::lock_guard lock(mu_);
    auto it = index_.find(key);
    if (it != index_.end()) {
      order_.splice(order_.begin(), order_, it->second);
      return it->second->value;
    }
    AddLocked(key, value, bytes);
    return value;
  }

  size_t size() const {
    std::lock_guard lock(mu_);
    return order_.size();
  }
  size_t bytes() const {
    std::lock_guard lock(mu_);
    return bytes_;
  }

 private:
  void AddLocked(const K& key, V value, size_t bytes) {
    auto it = index_.find(key);
    if (it != index_.end()) {
      bytes_ -= it->second->bytes;
      order_.erase(it->second);
      index_.erase(it);
    }
    if (bytes > max_bytes_) return;
    order_.push_front({key, std::move(value), bytes});
    index_.emplace(key, order_.begin());
    bytes_ += bytes;
    while (order_.size() > capacity_ || bytes_ > max_bytes_) {
      bytes_ -= order_.back().bytes;
      index_.erase(order_.back().key);
      order_.pop_back();
    }
  }

  struct Entry {
    K key;
    V value;
    size_t bytes;
  };
  const size_t capacity_;
  const size_t max_bytes_;
  mutable std::mutex mu_;
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<K, typename std::list<Entry>::iterator> index_;
  size_t bytes_ = 0;
};

}  // namespace gqlserver
