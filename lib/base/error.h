// Errors as values: a small immutable error (text plus optional cause) and the
// expected alias used for every fallible operation. An error also keeps the
// form in which it is shown (shown()): the tool's own words, line breaks and
// joiners as written, the text of peers escaped where it was added. Text made
// without Errorf (New, Wrap) is of unknown origin and is shown escaped whole.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/format.h"

namespace base {

class Error {
 public:
  // A new error with its own identity. Fixed error values of a package are
  // made once with New and compared with Is.
  static Error New(std::string text);
  // An error whose text is `text` and whose cause is `cause`; Is looks through it.
  static Error Wrap(std::string text, const Error& cause);
  // "prefix: <cause text>", keeping the cause.
  static Error WrapPrefix(std::string_view prefix, const Error& cause);

  const std::string& text() const;
  // The text to show on a terminal: as made by Errorf (SprintfPrintable), the
  // cause's shown text after a WrapPrefix's prefix, or else base::Printable(text()).
  const std::string& shown() const;
  // The wrapped error, if any (an empty Error otherwise).
  const Error* cause() const;
  bool same_as(const Error& other) const { return node_ == other.node_; }
  explicit operator bool() const { return node_ != nullptr; }

  Error() = default;

 private:
  friend class ErrorBuilder;
  friend Error ErrorfV(const Error* cause, std::string_view tmpl,
                       std::initializer_list<FormatArg> args);
  struct Node;
  static Error Make(std::string text, std::string shown, const Error& cause);
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

// An error whose text is Sprintf(tmpl, args) and whose shown text is
// SprintfPrintable(tmpl, args), with `cause` when not null: the template's own
// line breaks stay, a PeerText argument is escaped, a PeerLines argument is
// shown as lines and an Error argument by its shown text.
Error ErrorfV(const Error* cause, std::string_view tmpl, std::initializer_list<FormatArg> args);

template <typename... A>
Error Errorf(std::string_view tmpl, const A&... args) {
  return ErrorfV(nullptr, tmpl, {FormatArg(args)...});
}
// Errorf whose cause is `cause`: Is looks through it.
template <typename... A>
Error WrapErrorf(const Error& cause, std::string_view tmpl, const A&... args) {
  return ErrorfV(&cause, tmpl, {FormatArg(args)...});
}

// Builds an error piece by piece, each piece as Errorf makes it: a list of a
// peer's errors joined by the tool's own line breaks.
class ErrorBuilder {
 public:
  template <typename... A>
  ErrorBuilder& Addf(std::string_view tmpl, const A&... args) {
    return AddV(tmpl, {FormatArg(args)...});
  }
  ErrorBuilder& AddV(std::string_view tmpl, std::initializer_list<FormatArg> args);
  bool empty() const { return text_.empty(); }
  Error Build() const;

 private:
  std::string text_;
  std::string shown_;
};

// True when err, or any error in its chain of causes, is target.
bool Is(const Error& err, const Error& target);

template <typename T = void>
using Expected = std::expected<T, Error>;

using Unexpected = std::unexpected<Error>;

inline Unexpected Fail(Error err) { return Unexpected(std::move(err)); }
inline Unexpected Fail(std::string text) { return Unexpected(Error::New(std::move(text))); }

}  // namespace base

// Propagates the error of an expression yielding base::Expected<...>.
#define BASE_TRY(expr)                               \
  do {                                               \
    auto base_try_result_ = (expr);                  \
    if (!base_try_result_) {                         \
      return ::base::Fail(base_try_result_.error()); \
    }                                                \
  } while (0)

// Declares or assigns lhs from the value of an expression yielding
// base::Expected<T> (T not void), or propagates its error:
//   BASE_ASSIGN_OR_RETURN(auto fd, files::Open(path, O_RDONLY));
// It expands to more than one statement: not for the body of an unbraced if.
#define BASE_ASSIGN_OR_RETURN(lhs, ...) \
  BASE_ASSIGN_OR_RETURN_(BASE_CONCAT_(base_assign_result_, __LINE__), lhs, __VA_ARGS__)
#define BASE_ASSIGN_OR_RETURN_(result, lhs, ...)               \
  auto result = (__VA_ARGS__);                                 \
  if (!result) return ::base::Fail(std::move(result).error()); \
  lhs = std::move(*result)
#define BASE_CONCAT_(a, b) BASE_CONCAT_INNER_(a, b)
#define BASE_CONCAT_INNER_(a, b) a##b
