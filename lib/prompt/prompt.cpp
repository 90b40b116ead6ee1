/*
 * Asks questions on a raw terminal and stores the accepted answers in the caller's variables. Text
 * and yes/no questions share one line-editing loop, ReadLine, to which each passes its own
 * function for converting the typed line; a choice from a list has a loop of its own. Both loops
 * draw a block of lines, wait for one key and act on it, until Enter gives an accepted answer or
 * an interrupt, a signal or a failed read ends the question. Ask and AskOne then hand the answer
 * to Store, which matches it against the target's type.
 */
#include "prompt/prompt.h"

#include <algorithm>
#include <charconv>

#include "base/format.h"
#include "base/interrupt.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "prompt/terminal.h"
#include "term/style.h"
#include "term/width.h"

namespace prompt {

const base::Error ErrInterrupt = base::Error::New("interrupt");
const base::Error ErrNotTerminal = base::Error::New("standard input is not a terminal");
const base::Error ErrSignal = base::Error::New("ended by a signal");

namespace {

// Candidates shown at once below a text input.
constexpr size_t kListRows = 8;

class Look {
 public:
  explicit Look(bool styled) : styled_(styled) {}
  std::string Paint(std::string_view sgr, std::string_view text) const {
    if (!styled_ || text.empty()) return std::string(text);
    return "\x1b[" + std::string(sgr) + "m" + std::string(text) + "\x1b[0m";
  }
  std::string Mark() const { return Paint("1;32", "?"); }
  std::string Message(std::string_view m) const { return Paint("1", m); }
  std::string Hint(std::string_view h) const { return Paint("2", h); }
  std::string Answer(std::string_view a) const { return Paint("36", a); }
  std::string Error(std::string_view e) const { return Paint("31", "✘ " + std::string(e)); }

 private:
  bool styled_;
};

// The message's last line is the question line; lines before it are printed
// once above it, the first of them with the question mark.
struct Header {
  std::vector<std::string> above;
  std::string line;  // question mark and message, without a default
};

// A message of two lines, A and B, gives above = {"? A"} and line = "  B", indented to align under
// the mark; a message of one line leaves above empty.
Header MakeHeader(const Look& look, std::string_view message) {
  Header h;
  std::vector<std::string_view> parts = term::SplitLines(message);
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string text = look.Message(parts[i]);
    std::string line = (i == 0 ? look.Mark() + " " : std::string("  ")) + text;
    if (i + 1 < parts.size()) {
      h.above.push_back(std::move(line));
    } else {
      h.line = std::move(line);
    }
  }
  return h;
}

// The list must not be empty, since its first item seeds the prefix. Items are compared by bytes,
// which can cut a character in two: "€" (E2 82 AC) and "₭" (E2 82 AD) share E2 82, which the
// second half of the function removes again, leaving an empty prefix.
std::string CommonPrefix(const std::vector<std::string>& items) {
  std::string prefix = items.front();
  for (const std::string& s : items) {
    size_t n = 0;
    while (n < prefix.size() && n < s.size() && prefix[n] == s[n]) ++n;
    prefix.resize(n);
  }
  // Never end inside a character.
  size_t lead = prefix.size();
  while (lead > 0 && (static_cast<unsigned char>(prefix[lead - 1]) & 0xc0) == 0x80) --lead;
  // Here lead - 1 is the index of the last character's first byte; lead is 0 if the prefix is
  // empty or holds continuation bytes only.
  if (lead > 0) {
    uint32_t rune;
    std::string_view last = std::string_view(prefix).substr(lead - 1);
    if (static_cast<unsigned char>(last[0]) >= 0x80 &&
        base::DecodeRune(last, &rune) != last.size()) {
      prefix.resize(lead - 1);
    }
  }
  return prefix;
}

// A line of text being edited, with the cursor between characters.
class LineEditor {
 public:
  const std::string& text() const { return text_; }
  std::string_view before_cursor() const { return std::string_view(text_).substr(0, cursor_); }
  // The cursor goes to the end, so that typing continues behind a completed candidate.
  void Set(std::string text) {
    text_ = std::move(text);
    cursor_ = text_.size();
  }
  void Insert(std::string_view s) {
    text_.insert(cursor_, s);
    cursor_ += s.size();
  }
  void Backspace() {
    uint32_t rune;
    // With "aé" and the cursor at 3, n is 2: bytes 1 and 2 are erased and the cursor lands on 1.
    size_t n = base::DecodeLastRune(before_cursor(), &rune);
    // Bytes for which the decoder reports no length are removed one at a time, so the key still
    // has an effect on them.
    if (n == 0 && cursor_ > 0) n = 1;
    text_.erase(cursor_ - n, n);
    cursor_ -= n;
  }
  void Delete() {
    uint32_t rune;
    size_t n = base::DecodeRune(std::string_view(text_).substr(cursor_), &rune);
    if (n == 0 && cursor_ < text_.size()) n = 1;
    // The cursor stays, as only text behind it goes. At the end of the line erase() starts at
    // text_.size(), which is allowed and removes nothing.
    text_.erase(cursor_, n);
  }
  void Left() {
    uint32_t rune;
    size_t n = base::DecodeLastRune(before_cursor(), &rune);
    // This groups as (n == 0 && cursor_ > 0) ? 1 : n, so the step is one byte only where text
    // precedes the cursor but no length was decoded.
    cursor_ -= n == 0 && cursor_ > 0 ? 1 : n;
  }
  void Right() {
    uint32_t rune;
    size_t n = base::DecodeRune(std::string_view(text_).substr(cursor_), &rune);
    cursor_ += n == 0 && cursor_ < text_.size() ? 1 : n;
  }
  // Applies an editing key; false for keys that are no editing.
  bool Edit(const Key& key) {
    // The result steers ReadLine: true means the key is used up, false passes it on to the loop's
    // own switch, as for Enter and Tab.
    switch (key.kind) {
      case Key::kText:
        Insert(key.text);
        return true;
      case Key::kBackspace:
        Backspace();
        return true;
      case Key::kDelete:
        Delete();
        return true;
      case Key::kLeft:
        Left();
        return true;
      case Key::kRight:
        Right();
        return true;
      case Key::kHome:
        cursor_ = 0;
        return true;
      case Key::kEnd:
        cursor_ = text_.size();
        return true;
      // Clears the whole line, not just the part on one side of the cursor.
      case Key::kKillLine:
        Set("");
        return true;
      default:
        return false;
    }
  }

 private:
  std::string text_;
  // A byte offset into text_, from 0 to text_.size(). Moves go by whole characters, so insertions
  // do not split one.
  size_t cursor_ = 0;
};

// Turns the typed line into an answer, or fails with the message to show.
using Convert = std::function<base::Expected<Answer>(const std::string& typed)>;

// Each key is offered to the editor first, and only those it declines reach the switch. A
// conversion that fails on Enter does not end the loop: its message is shown and the typed text
// stays for correction.
base::Expected<Answer> ReadLine(const Options& options, std::string_view message,
                                std::string_view hint, const Suggester& suggest,
                                const Convert& convert) {
  RawTerminal term;
  BASE_TRY(RawTerminal::Enter(term, options.input_fd, options.output_fd));
  Look look(term.styled());
  Header header = MakeHeader(look, message);
  // Raw mode can turn off the translation of line feeds, so the carriage return is written out.
  for (const std::string& line : header.above) term.Write(line + "\r\n");
  std::string prefix = header.line + " ";
  if (!hint.empty()) prefix += look.Hint(hint) + " ";

  Block block(term);
  LineEditor editor;
  std::string error;
  std::vector<std::string> candidates;
  // The candidate Tab stepped to, kNone before the first step (an index, not
  // std::optional, which g++ 12 wrongly reports as used uninitialized here).
  constexpr size_t kNone = static_cast<size_t>(-1);
  size_t chosen = kNone;
  for (;;) {
    std::vector<std::string> lines = {prefix + editor.text()};
    if (!candidates.empty()) {
      size_t first = 0;
      // Moves the window so that the chosen candidate is its last row: with chosen 9 and 8 rows,
      // first is 2 and candidates 2 to 9 are shown.
      if (chosen != kNone && chosen >= kListRows) first = chosen - kListRows + 1;
      for (size_t i = first; i < candidates.size() && i < first + kListRows; ++i) {
        lines.push_back(chosen == i ? look.Answer("> " + candidates[i]) : "  " + candidates[i]);
      }
      if (candidates.size() > kListRows) {
        lines.push_back(
            look.Hint(base::Format("  (%d candidates, Tab for the next)", candidates.size())));
      }
    }
    if (!error.empty()) lines.push_back(look.Error(error));
    // The cursor's column is measured in display width, not bytes, along the question line, which
    // is the first of the block; the lines below do not affect it.
    block.Draw(lines, term::Width(prefix) + term::Width(editor.before_cursor()));

    BASE_ASSIGN_OR_RETURN(auto key, term.ReadKey());
    // Any key but Tab and a redraw drops the list, so the next Tab asks the suggester again, with
    // the text as it then stands.
    if (key.kind != Key::kTab && key.kind != Key::kRedraw) {
      candidates.clear();
      chosen = kNone;
    }
    if (editor.Edit(key)) {
      error.clear();
      continue;
    }
    switch (key.kind) {
      case Key::kTab: {
        if (!suggest) break;
        if (!candidates.empty()) {
          // The first step picks index 0 and later ones wrap around: of 3 candidates, 2 is
          // followed by (2 + 1) % 3 = 0. The suggester is not asked again, so the list stays the
          // same while the text changes.
          chosen = chosen == kNone ? 0 : (chosen + 1) % candidates.size();
          editor.Set(candidates[chosen]);
          break;
        }
        std::vector<std::string> found = suggest(editor.text());
        // A single match is taken without showing a list, so another Tab asks for completions of
        // the completed text.
        if (found.size() == 1) {
          editor.Set(found.front());
        } else if (!found.empty()) {
          std::string common = CommonPrefix(found);
          // The length test keeps Tab from shortening the line. With "ma" typed and "main.cc" and
          // "main.h" found, the line becomes "main.", the list appears, and the next Tab steps to
          // "main.cc".
          if (common.size() > editor.text().size()) editor.Set(common);
          candidates = std::move(found);
        }
        break;
      }
      case Key::kEnter: {
        auto answer = convert(editor.text());
        if (!answer) {
          error = answer.error().text();
          break;
        }
        std::string shown(AnswerText(*answer));
        // AnswerText gives "" for a yes/no answer, so its value is spelled out here.
        if (std::holds_alternative<bool>(*answer)) shown = std::get<bool>(*answer) ? "Yes" : "No";
        block.Finish(header.line + " " + look.Answer(shown));
        return answer;
      }
      case Key::kInterrupt:
        block.Finish(prefix + editor.text());
        return base::Fail(ErrInterrupt);
      case Key::kSignal:
        block.Finish(prefix + editor.text());
        return base::Fail(ErrSignal);
      case Key::kRedraw:
        // Text, candidates and error are kept, and the next turn of the loop draws them again.
        block.Reset();
        break;
      default:
        break;
    }
  }
}

base::Expected<void> Check(const Validator& validate, const Answer& answer) {
  // An empty validator accepts every answer; calling it would throw std::bad_function_call.
  if (!validate) return {};
  return validate(answer);
}

base::Expected<Answer> AskInput(const Input& input, const Validator& validate,
                                const Options& options) {
  std::string hint = input.default_value.empty() ? "" : "(" + input.default_value + ")";
  return ReadLine(options, input.message, hint, input.suggest,
                  [&](const std::string& typed) -> base::Expected<Answer> {
                    // The default is validated like typed text: with Required and an empty
                    // default, Enter on an empty line fails and the question stays open.
                    Answer answer = typed.empty() ? input.default_value : typed;
                    BASE_TRY(Check(validate, answer));
                    return answer;
                  });
}

base::Expected<Answer> AskConfirm(const Confirm& confirm, const Validator& validate,
                                  const Options& options) {
  return ReadLine(options, confirm.message, confirm.default_value ? "(Y/n)" : "(y/N)", nullptr,
                  [&](const std::string& typed) -> base::Expected<Answer> {
                    // Lower case makes "YES" match "yes". Other words, such as "yep", fail and
                    // keep the question open; only an empty line leaves the default in place.
                    std::string t = base::Lower(typed);
                    Answer answer = confirm.default_value;
                    if (t == "y" || t == "yes") {
                      answer = true;
                    } else if (t == "n" || t == "no") {
                      answer = false;
                    } else if (!t.empty()) {
                      return base::Fail("answer yes or no");
                    }
                    BASE_TRY(Check(validate, answer));
                    return answer;
                  });
}

base::Expected<Answer> AskSelect(const Select& select, const Validator& validate,
                                 const Options& options) {
  // Refused before the terminal is touched. This also keeps n above zero below, where it is a
  // divisor and options[current] must exist.
  if (select.options.empty()) return base::Fail("no options to choose from");
  RawTerminal term;
  BASE_TRY(RawTerminal::Enter(term, options.input_fd, options.output_fd));
  Look look(term.styled());
  Header header = MakeHeader(look, select.message);
  for (const std::string& line : header.above) term.Write(line + "\r\n");
  const std::string hint = look.Hint("[↑↓ or j/k, Enter]");

  size_t current = 0;
  // Among equal options the first match is taken; if there is none, current stays 0.
  auto found = std::find(select.options.begin(), select.options.end(), select.default_value);
  if (found != select.options.end()) current = static_cast<size_t>(found - select.options.begin());
  Block block(term);
  std::string error;
  for (;;) {
    std::string first = header.line + " " + hint;
    std::vector<std::string> lines = {first};
    for (size_t i = 0; i < select.options.size(); ++i) {
      lines.push_back(i == current ? look.Answer("> " + select.options[i])
                                   : "  " + select.options[i]);
    }
    if (!error.empty()) lines.push_back(look.Error(error));
    block.Draw(lines, term::Width(first));

    // Read in place: g++ 12 reports the text of a Key moved out of the
    // result as used uninitialized.
    auto read = term.ReadKey();
    if (!read) return base::Fail(std::move(read).error());
    const Key& key = *read;
    const size_t n = select.options.size();
    switch (key.kind) {
      case Key::kUp:
        // Adding n before subtracting keeps the unsigned value from wrapping: with n = 3 and
        // current 0, (0 + 3 - 1) % 3 gives 2, the last option.
        current = (current + n - 1) % n;
        break;
      case Key::kDown:
      case Key::kTab:
        current = (current + 1) % n;
        break;
      case Key::kText:
        if (key.text == "k") current = (current + n - 1) % n;
        if (key.text == "j") current = (current + 1) % n;
        break;
      case Key::kHome:
        current = 0;
        break;
      case Key::kEnd:
        current = n - 1;
        break;
      case Key::kEnter: {
        Answer answer = select.options[current];
        if (auto ok = Check(validate, answer); !ok) {
          // The cursor stays on the refused option. Moving it does not clear the message, which
          // remains until another check fails or the question ends.
          error = ok.error().text();
          break;
        }
        block.Finish(header.line + " " + look.Answer(select.options[current]));
        return answer;
      }
      case Key::kInterrupt:
        block.Finish(header.line);
        return base::Fail(ErrInterrupt);
      case Key::kSignal:
        block.Finish(header.line);
        return base::Fail(ErrSignal);
      case Key::kRedraw:
        block.Reset();
        break;
      default:
        break;
    }
  }
}

base::Expected<Answer> AskOnTerminal(const Prompt& prompt, const Validator& validate,
                                     const Options& options) {
  if (auto* input = std::get_if<Input>(&prompt)) return AskInput(*input, validate, options);
  if (auto* select = std::get_if<Select>(&prompt)) return AskSelect(*select, validate, options);
  // Only Confirm is left here. A further alternative in Prompt needs its own branch above, or
  // std::get throws for it.
  return AskConfirm(std::get<Confirm>(prompt), validate, options);
}

// The terminal is restored by the time the question returns, so the signal
// can be raised again here.
base::Expected<Answer> AskPrompt(const Prompt& prompt, const Validator& validate,
                                 const Options& options) {
  auto answer = AskOnTerminal(prompt, validate, options);
  // If raising the signal lets the process go on, because of the handling it had before, the
  // caller still receives ErrSignal.
  if (!answer && base::Is(answer.error(), ErrSignal) && !options.return_on_signal) {
    base::RaiseCaughtInterrupt();
  }
  return answer;
}

template <typename Int>
base::Expected<void> StoreInt(std::string_view text, Int* target) {
  Int value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Comparing end with the end of the text refuses trailing characters: "12a" parses as 12 but
  // stops early. Leading spaces, a plus sign, a value out of range and a minus sign for an
  // unsigned target fail too. The target is written only after this check, so a failure leaves it
  // unchanged.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
    return base::Fail(base::Format("cannot store %q as a number", text));
  }
  *target = value;
  return {};
}

}  // namespace

std::string_view AnswerText(const Answer& answer) {
  // The view points into the answer's own string, so it must not outlive the answer or a change to
  // it.
  if (auto* text = std::get_if<std::string>(&answer)) return *text;
  return "";
}

base::Expected<void> Required(const Answer& answer) {
  // A yes/no answer passes, whichever it is.
  if (auto* text = std::get_if<std::string>(&answer); text && text->empty()) {
    return base::Fail("value is required");
  }
  return {};
}

// Kinds are not converted into each other: a yes/no answer fits only a bool target, and text only
// a string or an integer, so the text "yes" does not fill a bool. The target's pointer is
// dereferenced unchecked and must point to a live variable.
base::Expected<void> Store(const Answer& answer, Target target) {
  if (auto* b = std::get_if<bool>(&answer)) {
    if (auto* out = std::get_if<bool*>(&target)) {
      **out = *b;
      return {};
    }
    return base::Fail("cannot store a yes/no answer in this field");
  }
  const std::string& text = std::get<std::string>(answer);
  if (auto* out = std::get_if<std::string*>(&target)) {
    **out = text;
    return {};
  }
  if (auto* out = std::get_if<int64_t*>(&target)) return StoreInt(text, *out);
  if (auto* out = std::get_if<uint64_t*>(&target)) return StoreInt(text, *out);
  return base::Fail("cannot store a text answer in a yes/no field");
}

base::Expected<void> StoreField(const Fields& fields, std::string_view name, const Answer& answer) {
  for (const auto& [field, target] : fields) {
    // If a name occurs twice, the first field gets the answer.
    if (field == name) return Store(answer, target);
  }
  return base::Fail(base::Format("no answer field named %q", name));
}

base::Expected<void> Ask(const std::vector<Question>& questions, const Fields& fields,
                         const Options& options) {
  for (const Question& q : questions) {
    // Looked up before the question is shown, so nobody answers one that has no field. The check
    // is made question by question, so a missing name further down shows up only after the earlier
    // answers are stored.
    bool known = std::any_of(fields.begin(), fields.end(),
                             [&](const auto& field) { return field.first == q.name; });
    if (!known) return base::Fail(base::Format("no answer field named %q", q.name));
    BASE_ASSIGN_OR_RETURN(auto answer, AskPrompt(q.prompt, q.validate, options));
    // The transformed answer is not validated again. It may be of the other kind, a text turned
    // into a bool for instance, and the target must then fit the new kind.
    Answer stored = q.transform ? q.transform(answer) : answer;
    BASE_TRY(StoreField(fields, q.name, stored));
  }
  return {};
}

base::Expected<void> AskOne(const Prompt& prompt, Target target, const Options& options) {
  BASE_ASSIGN_OR_RETURN(auto answer, AskPrompt(prompt, nullptr, options));
  return Store(answer, target);
}

}  // namespace prompt
