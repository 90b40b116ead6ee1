/*
 * Turns resolved values into JSON text in a single pass at the end of a request. The factory
 * functions wrap values in writable nodes, and WriteResult walks the resulting tree, with lists
 * and field sets writing their children into the same output string. An empty pointer is written
 * as null wherever a child is expected. A field set has to finish Dispatch before it is written,
 * since a slot still waiting for its resolver holds null.
 */
#include "graphql/result.h"

#include "graphql/json.h"

namespace graphql {

namespace {

class NullResult final : public Writable {
 public:
  void Write(WriteContext& w) const override { w.out.append("null"); }
};

class StringValue final : public Writable {
 public:
  explicit StringValue(std::string text) : text_(std::move(text)) {}
  void Write(WriteContext& w) const override { AppendJsonString(w.out, text_); }

 private:
  std::string text_;
};

class BoolValue final : public Writable {
 public:
  explicit BoolValue(bool v) : v_(v) {}
  void Write(WriteContext& w) const override { w.out.append(v_ ? "true" : "false"); }

 private:
  bool v_;
};

class IntValue final : public Writable {
 public:
  explicit IntValue(int64_t v) : v_(v) {}
  void Write(WriteContext& w) const override { AppendInt(w.out, v_); }

 private:
  int64_t v_;
};

class FloatValue final : public Writable {
 public:
  // The path and order are stored because a bad value is only found during writing, when the error
  // must still name the field it came from.
  FloatValue(double v, Path path, std::vector<int64_t> order)
      : v_(v), path_(std::move(path)), order_(std::move(order)) {}
  void Write(WriteContext& w) const override {
    if (AppendFloat(w.out, v_)) return;
    ResponseError e = ResponseError::At("cannot marshal infinite no NaN float values", path_);
    e.order = order_;
    w.errors.Add(std::move(e));
    // The null stands in for the value, so the key or list position around it stays valid JSON.
    w.out.append("null");
  }

 private:
  double v_;
  Path path_;
  std::vector<int64_t> order_;
};

// The text is not checked or escaped, so it must already be one complete JSON value.
class JsonText final : public Writable {
 public:
  explicit JsonText(std::string json) : json_(std::move(json)) {}
  void Write(WriteContext& w) const override { w.out.append(json_); }

 private:
  std::string json_;
};

class ListValue final : public Writable {
 public:
  explicit ListValue(std::vector<Output> items) : items_(std::move(items)) {}
  void Write(WriteContext& w) const override {
    w.out.push_back('[');
    for (size_t i = 0; i < items_.size(); ++i) {
      if (i > 0) w.out.push_back(',');
      (items_[i] ? items_[i] : Null())->Write(w);
    }
    w.out.push_back(']');
  }

 private:
  std::vector<Output> items_;
};

}  // namespace

// IsNull compares pointers, so a second NullResult would write the same text but not count as
// null.
const Output& Null() {
  static const Output null = std::make_shared<NullResult>();
  return null;
}

Output StringResult(std::string text) { return std::make_shared<StringValue>(std::move(text)); }

Output BoolResult(bool value) {
  static const Output t = std::make_shared<BoolValue>(true);
  static const Output f = std::make_shared<BoolValue>(false);
  return value ? t : f;
}

Output IntResult(int64_t value) { return std::make_shared<IntValue>(value); }

Output FloatResult(double value, Path path, std::vector<int64_t> order) {
  return std::make_shared<FloatValue>(value, std::move(path), std::move(order));
}

Output RawResult(std::string json) { return std::make_shared<JsonText>(std::move(json)); }

Output ListResult(std::vector<Output> items) {
  return std::make_shared<ListValue>(std::move(items));
}

std::string WriteResult(const Output& result, ResponseContext& errors) {
  std::string out;
  WriteContext w{out, errors};
  (result ? result : Null())->Write(w);
  return out;
}

// keys_ is declared before values_, so its size is already final when the slots are made.
FieldSet::FieldSet(std::vector<std::string> keys)
    : keys_(std::move(keys)), values_(keys_.size(), Null()) {}

void FieldSet::Concurrently(size_t i, std::function<Output()> resolve) {
  pending_.emplace_back(i, std::move(resolve));
}

// Taking the list out first means a second Dispatch does not run the same resolvers again. Tasks
// write to values_ without a lock, which relies on no two of them sharing a slot.
void FieldSet::Dispatch(WorkerPool& pool) {
  auto pending = std::move(pending_);
  pending_.clear();
  ParallelFor(pool, pending.size(), [&](size_t k) {
    auto& [slot, resolve] = pending[k];
    values_[slot] = resolve();
  });
}

void FieldSet::Write(WriteContext& w) const {
  w.out.push_back('{');
  for (size_t i = 0; i < keys_.size(); ++i) {
    if (i > 0) w.out.push_back(',');
    AppendJsonString(w.out, keys_[i]);
    w.out.push_back(':');
    (values_[i] ? values_[i] : Null())->Write(w);
  }
  w.out.push_back('}');
}

}  // namespace graphql
