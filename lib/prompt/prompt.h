// Interactive questions on the terminal: text input (with a default, Tab
// completion, validation and transformation), a single choice from a list and
// a yes/no confirmation.
//
// Answers are read from standard input, which must be a terminal: a prompt
// never falls back to its default when nobody can answer. The questions are
// drawn on the controlling terminal (/dev/tty, else standard error), never on
// standard output, so output redirected to a file stays clean. While a
// question is open the terminal is in raw mode; its settings are restored on
// every way out: an answer, an error, an exception, a terminating signal, and
// around a suspension (Ctrl-Z or SIGTSTP) until the process is continued.
// A terminating signal (SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGPIPE) during a
// question ends it; once the terminal is restored the signal is raised again,
// or, when the caller asks for it, left to the caller to raise after its own
// cleanup.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"

namespace prompt {

// Ctrl-C or Ctrl-D at a question, or the terminal closing: "interrupt".
extern const base::Error ErrInterrupt;
// Standard input is no terminal, so no question can be answered.
extern const base::Error ErrNotTerminal;
// A terminating signal ended the question (with Options::return_on_signal).
extern const base::Error ErrSignal;

// What a question yields: text for text input and choices, yes/no for a
// confirmation.
using Answer = std::variant<std::string, bool>;

// The text of an answer ("" for a yes/no answer).
std::string_view AnswerText(const Answer& answer);

// A failed check keeps the question open and shows the error's text.
using Validator = std::function<base::Expected<void>(const Answer& answer)>;
// Applied to the validated answer before it is stored.
using Transformer = std::function<Answer(const Answer& answer)>;
// Completion candidates for the text typed so far.
using Suggester = std::function<std::vector<std::string>(const std::string& typed)>;

// Text input. An empty answer is the default. With a suggester, Tab takes the
// single candidate, or the candidates' common beginning and shows the list;
// further Tabs step through the list.
struct Input {
  std::string message;
  std::string default_value;
  Suggester suggest;
};

// One of the options, chosen with the arrow keys (or j and k) and Enter; the
// cursor starts on the default, or on the first option when the default is
// not among them. The answer is the option's text.
struct Select {
  std::string message;
  std::vector<std::string> options;
  std::string default_value;
};

// Yes or no: y, yes, n or no in any case; an empty answer is the default.
struct Confirm {
  std::string message;
  bool default_value = false;
};

using Prompt = std::variant<Input, Select, Confirm>;

struct Question {
  std::string name;  // the answer field it fills
  Prompt prompt;
  Validator validate;
  Transformer transform;
};

// Where an answer is stored: a text, a yes/no value or an integer. Text
// stored into an integer is parsed as a decimal number.
using Target = std::variant<std::string*, bool*, int64_t*, uint64_t*>;

// The answer fields of a record, by question name.
using Fields = std::vector<std::pair<std::string, Target>>;

// Where the questions are asked; the defaults are standard input and the
// controlling terminal.
struct Options {
  int input_fd = 0;
  int output_fd = -1;  // -1: /dev/tty, else standard error
  // Fail with ErrSignal after a terminating signal instead of raising it
  // again; the caller then calls base::RaiseCaughtInterrupt once it has cleaned up.
  bool return_on_signal = false;
};

// The terminating signal that ended the last question is the one
// base::CaughtInterrupt gives and base::RaiseCaughtInterrupt raises again,
// with the handling it had before the question (by default it ends the
// process).

// Asks the questions in order and stores each answer in the field of its
// name. The first error ends it; answers stored before stay.
base::Expected<void> Ask(const std::vector<Question>& questions, const Fields& fields,
                         const Options& options = {});

// Asks one question without name, validation or transformation.
base::Expected<void> AskOne(const Prompt& prompt, Target target, const Options& options = {});

// The validator of required answers: an empty text fails with "value is required".
base::Expected<void> Required(const Answer& answer);

// Stores an answer in a target; text into an integer must be a decimal
// number of that integer's range.
base::Expected<void> Store(const Answer& answer, Target target);

// Stores an answer in the field named `name`.
base::Expected<void> StoreField(const Fields& fields, std::string_view name, const Answer& answer);

}  // namespace prompt
