#include "base/error.h"

namespace base {

struct Error::Node {
  std::string text;
  Error cause;
};

Error Error::New(std::string text) {
  return Error(std::make_shared<const Node>(Node{std::move(text), Error()}));
}

Error Error::Wrap(std::string text, const Error& cause) {
  return Error(std::make_shared<const Node>(Node{std::move(text), cause}));
}

Error Error::WrapPrefix(std::string_view prefix, const Error& cause) {
  std::string text(prefix);
  text += ": ";
  text += cause.text();
  return Wrap(std::move(text), cause);
}

const std::string& Error::text() const {
  static const std::string kEmpty;
  return node_ ? node_->text : kEmpty;
}

const Error* Error::cause() const {
  if (!node_ || !node_->cause) return nullptr;
  return &node_->cause;
}

bool Is(const Error& err, const Error& target) {
  for (const Error* e = &err; e != nullptr && *e; e = e->cause()) {
    if (e->same_as(target)) return true;
  }
  return false;
}

}  // namespace base
