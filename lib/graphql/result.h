// Writable results: values that write one JSON value into the response once
// every field has been resolved. The null value is one shared result,
// recognised by identity. Field sets hold an object's fields with one value
// slot each and count the non-null fields that ended without a value.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "graphql/internal/pool.h"
#include "graphql/response.h"

namespace graphql {

// Where results are written: the output, and the response's error list for
// the errors that arise while writing (a float that is not finite).
struct WriteContext {
  std::string& out;
  ResponseContext& errors;
};

class Writable {
 public:
  virtual ~Writable() = default;
  virtual void Write(WriteContext& w) const = 0;
};

// A writable result, shared: fields and list entries hold them by reference.
using Output = std::shared_ptr<const Writable>;

// The shared null value; compare with IsNull.
const Output& Null();
inline bool IsNull(const Output& r) { return r == Null(); }

Output StringResult(std::string text);
Output BoolResult(bool value);
Output IntResult(int64_t value);
// A float, written when the response is written: an infinite or not-a-number
// value writes null and adds "cannot marshal infinite no NaN float values"
// at `path` (its parent stays as it is).
Output FloatResult(double value, Path path, std::vector<int64_t> order = {});
// JSON text written as it stands.
Output RawResult(std::string json);
// Writes the results as a JSON list.
Output ListResult(std::vector<Output> items);

// The result of the whole operation as JSON text.
std::string WriteResult(const Output& result, ResponseContext& errors);

class FieldSet : public Writable {
 public:
  // One slot per response key, in field order.
  explicit FieldSet(std::vector<std::string> keys);

  size_t size() const { return keys_.size(); }
  const std::string& key(size_t i) const { return keys_[i]; }
  void Set(size_t i, Output value) { values_[i] = std::move(value); }
  const Output& value(size_t i) const { return values_[i]; }

  // Registers a field to resolve in Dispatch.
  void Concurrently(size_t i, std::function<Output()> resolve);
  // Runs the registered fields, at the same time when there are two or more,
  // and stores their results in their slots.
  void Dispatch(WorkerPool& pool);

  // Counts a non-null field that ended as null: the object itself is then null.
  void AddInvalid(int n = 1) { invalids_.fetch_add(n, std::memory_order_relaxed); }
  int invalids() const { return invalids_.load(std::memory_order_relaxed); }

  void Write(WriteContext& w) const override;

 private:
  std::vector<std::string> keys_;
  std::vector<Output> values_;
  std::vector<std::pair<size_t, std::function<Output()>>> pending_;
  std::atomic<int> invalids_{0};
};

}  // namespace graphql
