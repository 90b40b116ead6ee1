/*
 * Splits a GraphQL source into tokens on demand and works out the values of block strings. Next
 * skips blanks, line breaks and comments, picks the token by its first byte and hands numbers and
 * strings to their own readers. All of them move the shared read position p_ forward, while
 * NewLine and PosOf keep line and column in step, so a line break that is passed must be counted
 * before a later position is asked for. A token's value is a view of the source where the text can
 * stand as it is, otherwise a copy in the arena.
 */
#include "graphql/internal/lexer.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "base/format.h"
#include "base/strings.h"

namespace gqlserver {

namespace {

// Character classes by table: the lexer looks at every byte of a schema at
// start, so each test is one load.
enum : uint8_t {
  kNameStart = 1,
  kNameContinue = 2,
  kBlank = 4,       // space, tab and comma: skipped between tokens
  kStringStop = 8,  // ends the plain run of a string: quote, backslash, line break
};

// Bytes from 0x80 up get no class, so a multi-byte character outside a string, comment or
// byte-order mark is an error; line_ascii_ relies on that.
constexpr std::array<uint8_t, 256> kCharClass = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = kNameStart | kNameContinue;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = kNameStart | kNameContinue;
  t['_'] = kNameStart | kNameContinue;
  for (int c = '0'; c <= '9'; ++c) t[c] = kNameContinue;
  t[' '] = t['\t'] = t[','] = kBlank;
  t['"'] = t['\\'] = t['\n'] = t['\r'] = kStringStop;
  return t;
}();

// The cast matters: where char is signed, a byte such as 0xC3 would become a negative index.
bool Is(char c, uint8_t cls) { return kCharClass[static_cast<unsigned char>(c)] & cls; }
bool IsNameStart(char c) { return Is(c, kNameStart); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// `cp` must be at most 0x10FFFF and no surrogate, which ReadEscapedUnicode checks first. U+00E9
// takes the second branch: 0xE9 >> 6 is 3, giving 0xC3, and the low six bits, 0x29, give 0xA9.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// How a character appears in an error message.
std::string Printable(const char* p, const char* end) {
  if (p >= end) return "<EOF>";
  unsigned char c = static_cast<unsigned char>(*p);
  if (c >= 0x20 && c < 0x7F) {
    return c == '"' ? std::string("'\"'") : base::Format("\"%s\"", std::string(1, *p));
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", c);
  return buf;
}

bool IsLineBlank(std::string_view line) {
  for (char c : line) {
    if (c != ' ' && c != '\t') return false;
  }
  return true;
}

}  // namespace

std::string_view TokenKindText(TokenKind kind) {
  switch (kind) {
    case TokenKind::kStartOfFile:
      return "<SOF>";
    case TokenKind::kEndOfFile:
      return "<EOF>";
    case TokenKind::kBang:
      return "\"!\"";
    case TokenKind::kDollar:
      return "\"$\"";
    case TokenKind::kAmp:
      return "\"&\"";
    case TokenKind::kParenL:
      return "\"(\"";
    case TokenKind::kParenR:
      return "\")\"";
    case TokenKind::kSpread:
      return "\"...\"";
    case TokenKind::kColon:
      return "\":\"";
    case TokenKind::kEquals:
      return "\"=\"";
    case TokenKind::kAt:
      return "\"@\"";
    case TokenKind::kBracketL:
      return "\"[\"";
    case TokenKind::kBracketR:
      return "\"]\"";
    case TokenKind::kBraceL:
      return "\"{\"";
    case TokenKind::kPipe:
      return "\"|\"";
    case TokenKind::kBraceR:
      return "\"}\"";
    case TokenKind::kName:
      return "Name";
    case TokenKind::kInt:
      return "Int";
    case TokenKind::kFloat:
      return "Float";
    case TokenKind::kString:
      return "String";
    case TokenKind::kBlockString:
      return "BlockString";
  }
  // Reached only for a value that is no enumerator; without a default label, compilers can warn
  // when a new kind lacks its case.
  return "?";
}

// Keeps raw pointers into source->body, so that string may not change while lexing goes on.
Lexer::Lexer(const Source* source, Arena* arena)
    : source_(source),
      arena_(arena),
      begin_(source->body.data()),
      p_(source->body.data()),
      end_(source->body.data() + source->body.size()),
      line_start_(source->body.data()) {
  // A byte-order mark is ignored.
  if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) {
    // Moving line_start_ too makes the first character after the mark column 1.
    p_ += 3;
    line_start_ = p_;
  }
  column_at_ = line_start_;
}

Position Lexer::PosOf(const char* p) {
  // Columns count characters, not bytes; tokens come in order, so counting
  // on from the last position keeps this linear in the line's length.
  if (p < column_at_) {
    column_at_ = line_start_;
    column_ = 1;
  }
  // column_at_ moves along here too, so that once line_ascii_ turns false the count goes on from a
  // position known to be right.
  if (line_ascii_) {
    column_ = static_cast<uint32_t>(p - line_start_) + 1;
    column_at_ = p;
    return Position{line_, column_, source_};
  }
  for (const char* q = column_at_; q < p; ++q) {
    // Bytes of the form 10xxxxxx continue a character. After a quoted "é" and a space, the next
    // token is at byte offset 5 but has four characters before it, so its column is 5.
    if ((static_cast<unsigned char>(*q) & 0xC0) != 0x80) ++column_;
  }
  column_at_ = p;
  return Position{line_, column_, source_};
}

// Takes the first byte after the break. It turns line_ascii_ on again, so a reader whose text goes
// on past the break must clear it afterwards.
void Lexer::NewLine(const char* next_line_start) {
  ++line_;
  line_ascii_ = true;
  line_start_ = next_line_start;
  column_at_ = next_line_start;
  column_ = 1;
}

// Returns false so that readers can end with it. `at` must lie on the current line, as PosOf uses
// line_ as it stands.
bool Lexer::Fail(const char* at, std::string message) {
  error_pos_ = PosOf(at);
  error_ = std::move(message);
  return false;
}

// On failure `out` is left as it was. At the end of the text p_ no longer moves, so further calls
// give kEndOfFile again.
bool Lexer::Next(Token* out) {
  // Skip ignored tokens.
  for (;;) {
    // The body is a std::string, so *end_ is its terminating NUL, which is
    // in no class: runs of one class stop at the end without a bound check.
    while (Is(*p_, kBlank)) ++p_;
    // The pointer decides, not the byte: a NUL inside the body is not the end, but falls through
    // to the last error as U+0000.
    if (p_ >= end_) break;
    char c = *p_;
    if (c == '\n') {
      ++p_;
      NewLine(p_);
    } else if (c == '\r') {
      ++p_;
      if (p_ < end_ && *p_ == '\n') ++p_;
      NewLine(p_);
    } else if (c == '#') {
      line_ascii_ = false;
      // The search for \r stops at the first \n, so p_ lands on whichever break comes first. It
      // stays there for the next round of the loop to count.
      const char* eol = static_cast<const char*>(std::memchr(p_, '\n', end_ - p_));
      const char* cr = static_cast<const char*>(std::memchr(p_, '\r', (eol ? eol : end_) - p_));
      p_ = cr ? cr : eol ? eol : end_;
    } else if (c == '\xEF' && end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) {
      line_ascii_ = false;
      p_ += 3;
    } else {
      break;
    }
  }
  // Counts the end of file and a token that then fails, but no skipped text.
  ++token_count_;
  if (p_ >= end_) {
    *out = Token{TokenKind::kEndOfFile, {}, PosOf(p_)};
    return true;
  }
  const char* start = p_;
  auto punct = [&](TokenKind kind, size_t len) {
    *out = Token{kind, std::string_view(start, len), PosOf(start)};
    p_ += len;
    return true;
  };
  switch (*p_) {
    case '!':
      return punct(TokenKind::kBang, 1);
    case '$':
      return punct(TokenKind::kDollar, 1);
    case '&':
      return punct(TokenKind::kAmp, 1);
    case '(':
      return punct(TokenKind::kParenL, 1);
    case ')':
      return punct(TokenKind::kParenR, 1);
    case ':':
      return punct(TokenKind::kColon, 1);
    case '=':
      return punct(TokenKind::kEquals, 1);
    case '@':
      return punct(TokenKind::kAt, 1);
    case '[':
      return punct(TokenKind::kBracketL, 1);
    case ']':
      return punct(TokenKind::kBracketR, 1);
    case '{':
      return punct(TokenKind::kBraceL, 1);
    case '|':
      return punct(TokenKind::kPipe, 1);
    case '}':
      return punct(TokenKind::kBraceR, 1);
    case '.':
      if (end_ - p_ >= 3 && p_[1] == '.' && p_[2] == '.') return punct(TokenKind::kSpread, 3);
      return Fail(p_, "Unexpected character: \".\".");
    case '"':
      // Two quotes without a third are an empty string, left to ReadString.
      if (end_ - p_ >= 3 && p_[1] == '"' && p_[2] == '"') return ReadBlockString(out);
      return ReadString(out);
    default:
      break;
  }
  if (IsNameStart(*p_)) {
    ++p_;
    while (Is(*p_, kNameContinue)) ++p_;
    *out = Token{TokenKind::kName, std::string_view(start, p_ - start), PosOf(start)};
    return true;
  }
  if (IsDigit(*p_) || *p_ == '-') return ReadNumber(out);
  return Fail(p_, base::Format("Unexpected character: %s.", Printable(p_, end_)));
}

// Keeps the number as written, sign included, with no range check. 0, -0 and 0.5 pass, 00 fails at
// its second digit, and 1e5 is a kFloat although it has no point.
bool Lexer::ReadNumber(Token* out) {
  const char* start = p_;
  bool is_float = false;
  if (*p_ == '-') ++p_;
  if (p_ < end_ && *p_ == '0') {
    ++p_;
    if (p_ < end_ && IsDigit(*p_)) {
      return Fail(
          p_, base::Format("Invalid number, unexpected digit after 0: %s.", Printable(p_, end_)));
    }
  } else {
    if (p_ >= end_ || !IsDigit(*p_)) {
      return Fail(p_,
                  base::Format("Invalid number, expected digit but got: %s.", Printable(p_, end_)));
    }
    while (p_ < end_ && IsDigit(*p_)) ++p_;
  }
  if (p_ < end_ && *p_ == '.') {
    is_float = true;
    ++p_;
    if (p_ >= end_ || !IsDigit(*p_)) {
      return Fail(p_,
                  base::Format("Invalid number, expected digit but got: %s.", Printable(p_, end_)));
    }
    while (p_ < end_ && IsDigit(*p_)) ++p_;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    is_float = true;
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ >= end_ || !IsDigit(*p_)) {
      return Fail(p_,
                  base::Format("Invalid number, expected digit but got: %s.", Printable(p_, end_)));
    }
    while (p_ < end_ && IsDigit(*p_)) ++p_;
  }
  // A number may not run into a name or a point: "1x", "1.2.3".
  if (p_ < end_ && (*p_ == '.' || IsNameStart(*p_))) {
    return Fail(p_,
                base::Format("Invalid number, expected digit but got: %s.", Printable(p_, end_)));
  }
  *out = Token{is_float ? TokenKind::kFloat : TokenKind::kInt, std::string_view(start, p_ - start),
               PosOf(start)};
  return true;
}

// On success `p` is just past the escape and the character's UTF-8 is in `out`. Two forms are
// read: one to six hex digits in braces, or exactly four digits, where a surrogate pair takes two
// escapes.
bool Lexer::ReadEscapedUnicode(const char*& p, std::string& out) {
  // p is at the "u" of "\u".
  const char* escape = p - 1;
  auto read_fixed = [&](const char* q, uint32_t* cp) {
    if (end_ - q < 4) return false;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      int h = base::HexDigit(q[i]);
      if (h < 0) return false;
      v = v * 16 + h;
    }
    *cp = v;
    return true;
  };
  // The error points at the backslash and quotes the text from there up to `until`.
  auto bad = [&](const char* until) {
    return Fail(escape, base::Format("Invalid Unicode escape sequence: \"%s\".",
                                     std::string(escape, until)));
  };
  ++p;
  uint32_t cp = 0;
  if (p < end_ && *p == '{') {
    const char* q = p + 1;
    int digits = 0;
    while (q < end_ && *q != '}') {
      int h = base::HexDigit(*q);
      // The digit limit also keeps cp from overflowing: six digits give at most 0xFFFFFF, which
      // the range test after the loop refuses. Leading zeros count as digits.
      if (h < 0 || ++digits > 6) return bad(q < end_ ? q + 1 : q);
      cp = cp * 16 + h;
      ++q;
    }
    if (q >= end_ || digits == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return bad(q < end_ ? q + 1 : q);
    }
    p = q + 1;
    AppendUtf8(out, cp);
    return true;
  }
  if (!read_fixed(p, &cp)) return bad(std::min(end_, p + 4));
  p += 4;
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    // A leading surrogate must be followed by an escaped trailing one.
    uint32_t low = 0;
    if (end_ - p >= 6 && p[0] == '\\' && p[1] == 'u' && read_fixed(p + 2, &low) && low >= 0xDC00 &&
        low <= 0xDFFF) {
      p += 6;
      // For D83D and DE00: 0x3D << 10 is 0xF400, which with 0x200 and 0x10000 makes 0x1F600, a
      // single character of four bytes.
      AppendUtf8(out, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
      return true;
    }
    return bad(p);
  }
  // A trailing surrogate on its own stands for no character.
  if (cp >= 0xDC00 && cp <= 0xDFFF) return bad(p);
  AppendUtf8(out, cp);
  return true;
}

// Without escapes the value is a view of the source. Otherwise it is built in a local string and
// copied to the arena, since the token outlives this call.
bool Lexer::ReadString(Token* out) {
  const char* start = p_;
  Position pos = PosOf(start);
  // Cleared only after PosOf, which can still use the plain offset for the opening quote.
  line_ascii_ = false;
  const char* p = p_ + 1;
  // Fast path: no escapes.
  const char* q = p;
  while (q < end_ && !Is(*q, kStringStop)) ++q;
  if (q < end_ && *q == '"') {
    *out = Token{TokenKind::kString, std::string_view(p, q - p), pos};
    p_ = q + 1;
    return true;
  }
  std::string value(p, q - p);
  p = q;
  while (p < end_) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"') {
      *out = Token{TokenKind::kString, arena_->Copy(value), pos};
      p_ = p + 1;
      return true;
    }
    // This kind of string may not span lines; leaving the loop reports the error at the break
    // itself.
    if (c == '\n' || c == '\r') break;
    if (c != '\\') {
      value += static_cast<char>(c);
      ++p;
      continue;
    }
    ++p;
    if (p >= end_) break;
    switch (*p) {
      case '"':
        value += '"';
        ++p;
        break;
      case '\\':
        value += '\\';
        ++p;
        break;
      case '/':
        value += '/';
        ++p;
        break;
      case 'b':
        value += '\b';
        ++p;
        break;
      case 'f':
        value += '\f';
        ++p;
        break;
      case 'n':
        value += '\n';
        ++p;
        break;
      case 'r':
        value += '\r';
        ++p;
        break;
      case 't':
        value += '\t';
        ++p;
        break;
      case 'u':
        if (!ReadEscapedUnicode(p, value)) return false;
        break;
      default:
        return Fail(p - 1, base::Format("Invalid character escape sequence: \"%s\".",
                                        std::string(p - 1, 2)));
    }
  }
  return Fail(p, "Unterminated string.");
}

// Without a \r, memchr jumps from break to break; otherwise each byte is looked at and \r\n counts
// once. A range may not end between \r and \n, or the pair would count twice; the caller's ranges
// end at a quote or at the end of the text.
void Lexer::CountLines(const char* from, const char* to) {
  if (!std::memchr(from, '\r', to - from)) {
    for (const void* nl; (nl = std::memchr(from, '\n', to - from)) != nullptr;) {
      from = static_cast<const char*>(nl) + 1;
      NewLine(from);
    }
    return;
  }
  for (const char* p = from; p < to; ++p) {
    if (*p == '\n' || *p == '\r') {
      if (*p == '\r' && p + 1 < to && p[1] == '\n') ++p;
      NewLine(p + 1);
    }
  }
}

bool Lexer::ReadBlockString(Token* out) {
  Position pos = PosOf(p_);  // before the string's own lines move the count on
  const char* content = p_ + 3;
  const char* p = content;
  bool escaped = false;  // holds \""", which stands for """
  // If line_ still equals this at the closing quotes, the string holds no line break.
  size_t line = line_;
  // Descriptions are most of a schema's text: the scan goes from quote to
  // quote, counting the lines in between.
  for (;;) {
    const char* quote = static_cast<const char*>(std::memchr(p, '"', end_ - p));
    CountLines(p, quote ? quote : end_);
    // CountLines may have turned this on through NewLine, but the line reached still holds string
    // text.
    line_ascii_ = false;
    if (!quote) break;
    bool triple = end_ - quote >= 3 && quote[1] == '"' && quote[2] == '"';
    // quote[-1] can be read even at the start of the content, where it is the last opening quote.
    if (triple && quote[-1] == '\\') {
      escaped = true;
      p = quote + 3;
      continue;
    }
    if (!triple) {
      p = quote + 1;
      continue;
    }
    std::string_view raw(content, quote - content);
    // With no break and no escape the source view will do, since a first line keeps its
    // indentation. A blank one gives the empty value, as the full rules would.
    if (!escaped && line == line_) {
      *out = Token{TokenKind::kBlockString, IsLineBlank(raw) ? std::string_view() : raw, pos};
    } else if (!escaped) {
      *out = Token{TokenKind::kBlockString, BlockStringValue(raw, arena_), pos};
    } else {
      // Scratch space only: BlockStringValue writes the value into the arena, so the token does
      // not point in here.
      std::string unescaped;
      for (size_t i = 0; i < raw.size(); ++i) {
        // Near the end compare takes fewer than four characters and cannot match. i += 3 and the
        // loop's own step together pass all four.
        if (raw.compare(i, 4, "\\\"\"\"") == 0) {
          unescaped += "\"\"\"";
          i += 3;
        } else {
          unescaped += raw[i];
        }
      }
      *out = Token{TokenKind::kBlockString, BlockStringValue(unescaped, arena_), pos};
    }
    p_ = quote + 3;
    return true;
  }
  return Fail(end_, "Unterminated string.");
}

namespace {

// The lines of a block string's raw text, split on \r\n, \n and \r.
class Lines {
 public:
  explicit Lines(std::string_view raw) : raw_(raw) {}

  // Gives one line more than there are breaks: text that ends in a break yields a last empty line,
  // and empty text yields one empty line.
  bool Next(std::string_view* line) {
    if (done_) return false;
    const char* from = raw_.data() + at_;
    const char* to = raw_.data() + raw_.size();
    if (auto nl = static_cast<const char*>(std::memchr(from, '\n', to - from))) to = nl;
    // Searched only up to the \n found, so `to` becomes the earlier of the two.
    if (auto cr = static_cast<const char*>(std::memchr(from, '\r', to - from))) to = cr;
    size_t i = to - raw_.data();
    *line = raw_.substr(at_, i - at_);
    if (i == raw_.size()) {
      done_ = true;
    } else {
      if (raw_[i] == '\r' && i + 1 < raw_.size() && raw_[i + 1] == '\n') ++i;
      at_ = i + 1;
    }
    return true;
  }

 private:
  std::string_view raw_;
  size_t at_ = 0;
  bool done_ = false;
};

// Writes the value of `raw` to `out`, which has room for raw.size() bytes (the
// value is never longer), and returns its length. Blank lines keep their
// blankness when the common indentation goes, so they are found in one pass.
size_t WriteBlockStringValue(std::string_view raw, char* out) {
  constexpr size_t kNone = std::string_view::npos;
  // Take an empty first line, then "a" indented by 4, "b" by 6 and a last line of 2 spaces: common
  // is 4, first is 1 and last is 2, so the value is "a", a line break and "b" indented by 2.
  size_t common = kNone, first = kNone, last = 0;
  Lines lines(raw);
  std::string_view line;
  for (size_t i = 0; lines.Next(&line); ++i) {
    size_t indent = 0;
    while (indent < line.size() && (line[indent] == ' ' || line[indent] == '\t')) ++indent;
    if (indent == line.size()) continue;
    // The first line follows the opening quotes directly, so its indentation does not count.
    if (i > 0 && indent < common) common = indent;
    if (first == kNone) first = i;
    last = i;
  }
  if (first == kNone) return 0;
  size_t n = 0;
  Lines again(raw);
  for (size_t i = 0; i <= last && again.Next(&line); ++i) {
    if (i < first) continue;
    if (i > 0 && common != kNone) {
      // Only a blank line can be shorter than the common indentation; it becomes empty.
      line = line.size() < common ? std::string_view() : line.substr(common);
    }
    if (i > first) out[n++] = '\n';
    // An empty line may have no data (memcpy takes no null pointer).
    if (!line.empty()) std::memcpy(out + n, line.data(), line.size());
    n += line.size();
  }
  return n;
}

}  // namespace

std::string BlockStringValue(std::string_view raw) {
  std::string value(raw.size(), '\0');
  value.resize(WriteBlockStringValue(raw, value.data()));
  return value;
}

std::string_view BlockStringValue(std::string_view raw, Arena* arena) {
  if (raw.empty()) return {};
  // raw.size() is the upper bound, as the length is known only after writing; what is left over is
  // not given back here.
  char* out = static_cast<char*>(arena->Allocate(raw.size(), 1));
  return {out, WriteBlockStringValue(raw, out)};
}

}  // namespace gqlserver
