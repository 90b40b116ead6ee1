/*
 * Keeps each error as a shared immutable node of raw text, shown text and cause, so copying an
 * Error copies a pointer and the node's address is its identity. The factories and ErrorBuilder
 * prepare both texts and meet in Make; Is follows the causes.
 */
#include "base/error.h"

namespace base {

struct Error::Node {
  std::string text;
  std::string shown;
  Error cause;
};

Error Error::Make(std::string text, std::string shown, const Error& cause) {
  return Error(std::make_shared<const Node>(Node{std::move(text), std::move(shown), cause}));
}

Error Error::New(std::string text) {
  // Computed before the next line moves text away.
  std::string shown = Printable(text);
  return Make(std::move(text), std::move(shown), Error());
}

Error Error::Wrap(std::string text, const Error& cause) {
  std::string shown = Printable(text);
  return Make(std::move(text), std::move(shown), cause);
}

Error Error::WrapPrefix(std::string_view prefix, const Error& cause) {
  std::string text(prefix);
  text += ": ";
  // Only the prefix is escaped here. The cause's shown text is already in its final form, and
  // escaping it again would turn its line breaks into visible "\n".
  std::string shown = Printable(text);
  text += cause.text();
  shown += cause.shown();
  return Make(std::move(text), std::move(shown), cause);
}

Error ErrorfV(const Error* cause, std::string_view tmpl, std::initializer_list<FormatArg> args) {
  return Error::Make(Sprintf(tmpl, args), SprintfPrintable(tmpl, args), cause ? *cause : Error());
}

ErrorBuilder& ErrorBuilder::AddV(std::string_view tmpl, std::initializer_list<FormatArg> args) {
  text_ += Sprintf(tmpl, args);
  shown_ += SprintfPrintable(tmpl, args);
  return *this;
}

Error ErrorBuilder::Build() const { return Error::Make(text_, shown_, Error()); }

const std::string& Error::text() const {
  static const std::string kEmpty;
  return node_ ? node_->text : kEmpty;
}

const std::string& Error::shown() const {
  static const std::string kEmpty;
  return node_ ? node_->shown : kEmpty;
}
const Error* Error::cause() const {
  if (!node_ || !node_->cause) return nullptr;
  return &node_->cause;
}

bool Is(const Error& err, const Error& target) {
  for (const Error* e = &err; e != nullptr && *e; e = e->cause()) {
    // Nodes are compared, not texts, so two errors made from equal strings do not match. An empty
    // target matches nothing, since the walk stops at an empty error.
    if (e->same_as(target)) return true;
  }
  return false;
}

}  // namespace base
