/*
 * Derives paths and error positions from the chain of PathNodes a Context points to, and turns
 * failures caught in fields into errors. Nodes link only to their parents, so the walks run from
 * the innermost node outwards and are reversed at the end. For a failure, the function made by
 * RecoverTo has Describe extract text and stack, passes them through the operation's
 * RecoverRecord, which drops repeats and applies the limits, and hands the remaining report to the
 * writer. The error it returns carries only a fixed text.
 */
#include "graphql/context.h"

#include <execinfo.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace gqlserver {

const FieldContext* Context::field() const {
  for (const PathNode* n = node_; n != nullptr; n = n->parent) {
    if (n->is_field) return static_cast<const FieldContext*>(n);
  }
  return nullptr;
}

Path PathOf(const PathNode* node) {
  Path path;
  for (const PathNode* n = node; n != nullptr; n = n->parent) {
    if (n->index >= 0) {
      path.push_back(PathElement::Index(static_cast<int>(n->index)));
    } else if (!n->key.empty()) {
      path.push_back(PathElement::Key(n->key));
    }
  }
  std::reverse(path.begin(), path.end());
  return path;
}

Path PathNode::path() const { return PathOf(this); }

std::vector<int64_t> PathNode::order() const {
  std::vector<int64_t> order;
  for (const PathNode* n = this; n != nullptr; n = n->parent) {
    // The same test as in PathOf, so that positions and path elements match one to one.
    if (n->index >= 0 || !n->key.empty()) order.push_back(n->position);
  }
  std::reverse(order.begin(), order.end());
  return order;
}

ResponseError ErrorAt(const Context& ctx, std::string message) {
  ResponseError e;
  e.message = std::move(message);
  // Errors outside every field (the operation's, an empty subscription
  // event's) have no path.
  if (const PathNode* node = ctx.node()) {
    Path path = node->path();
    if (!path.empty()) e.path = std::move(path);
    e.order = node->order();
  }
  return e;
}

ResponseError ErrorAt(const Context& ctx, const base::Error& err) {
  return ErrorAt(ctx, err.text());
}

void Context::Error(std::string message) const {
  if (response_ != nullptr) response_->Add(ErrorAt(*this, std::move(message)));
}

// The base copies v before the member moves from it, as bases are initialized first. The stack is
// taken here because unwinding will have removed these frames by the time of a catch.
FatalError::FatalError(std::string v) : std::runtime_error(v), value(std::move(v)) {
  stack.resize(64);
  stack.resize(static_cast<size_t>(backtrace(stack.data(), static_cast<int>(stack.size()))));
}

void Fatal(std::string value) { throw FatalError(std::move(value)); }

namespace {

// A caught failure's text, and the stack where it arose: a FatalError's
// own, else the catcher's.
struct Caught {
  std::string text = "unknown failure";
  std::vector<void*> stack;
};

Caught Describe(std::exception_ptr caught) {
  Caught c;
  // FatalError is caught before std::exception, its base, or its own stack would be lost. A null
  // pointer is not rethrown and keeps the default text.
  try {
    if (caught) std::rethrow_exception(caught);
  } catch (const FatalError& f) {
    c.text = f.value;
    c.stack = f.stack;
  } catch (const std::exception& e) {
    c.text = e.what();
  } catch (const base::Error& e) {
    c.text = e.text();
  } catch (const std::string& s) {
    c.text = s;
  } catch (const char* s) {
    c.text = s;
  } catch (...) {
  }
  if (c.stack.empty()) {
    c.stack.resize(64);
    c.stack.resize(
        static_cast<size_t>(backtrace(c.stack.data(), static_cast<int>(c.stack.size()))));
  }
  return c;
}

// The text cut to at most max bytes, at the start of a character, with a
// note of what was cut.
std::string CutText(std::string_view text, size_t max) {
  if (text.size() <= max) return std::string(text);
  // text[end] is the first byte cut; while it continues a UTF-8 character, end steps back. With
  // max 1024, a text of 1023 single bytes, a two-byte character and 5000 more bytes is cut at 1023
  // and notes 5002 more bytes.
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "... (" + std::to_string(text.size() - end) +
         " more bytes)";
}

}  // namespace

std::string RecoverRecord::Report(std::string_view text, std::span<void* const> stack,
                                  const RecoverLimits& limits) {
  std::string cut = CutText(text, limits.max_text);
  std::lock_guard lock(mu_);
  // Texts are compared as cut, so long ones count as repeats when the kept part and the number of
  // cut bytes both agree.
  if (full_ || std::find(texts_.begin(), texts_.end(), cut) != texts_.end()) return {};
  std::string report = cut + "\n\n";
  // The text must fit whole. Once one does not, full_ silences the operation for good, even for
  // shorter texts.
  if (report_bytes_ + report.size() > limits.max_report) {
    full_ = true;
    return "further failures of this operation are not reported\n";
  }
  texts_.push_back(std::move(cut));
  size_t shown = 0;
  if (!stack.empty()) {
    char** symbols = backtrace_symbols(stack.data(), static_cast<int>(stack.size()));
    for (; symbols != nullptr && shown < stack.size(); ++shown) {
      const size_t line = std::strlen(symbols[shown]) + 1;
      if (stack_bytes_ + line > limits.max_stack ||
          report_bytes_ + report.size() + line > limits.max_report) {
        break;
      }
      report.append(symbols[shown]).push_back('\n');
      stack_bytes_ += line;
    }
    std::free(symbols);
  }
  // When backtrace_symbols gives null, shown is still 0 and the note counts the whole stack.
  if (shown < stack.size())
    report += "... " + std::to_string(stack.size() - shown) + " more frames\n";
  report_bytes_ += report.size();
  return report;
}

RecoverFunc RecoverTo(ReportWriter write, RecoverLimits limits) {
  return [write = std::move(write), limits](const Context& ctx, std::exception_ptr caught) {
    Caught c = Describe(caught);
    RecoverRecord alone;
    RecoverRecord& record = ctx.operation() != nullptr ? RecoveredOf(*ctx.operation()) : alone;
    std::string report = record.Report(c.text, c.stack, limits);
    // Report has released its lock by now, so a slow writer does not hold up other fields at the
    // mutex.
    if (!report.empty()) write(std::move(report));
    return base::Error::New("internal system error");
  };
}

base::Error DefaultRecover(const Context& ctx, std::exception_ptr caught) {
  static const RecoverFunc to_stderr = RecoverTo([](std::string report) {
    std::fwrite(report.data(), 1, report.size(), stderr);
    std::fflush(stderr);
  });
  return to_stderr(ctx, caught);
}

}  // namespace gqlserver
