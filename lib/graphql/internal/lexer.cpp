#include "graphql/internal/lexer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/format.h"

namespace graphql {

namespace {

bool IsNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsNameContinue(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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
  return "?";
}

Lexer::Lexer(const Source* source, Arena* arena)
    : source_(source),
      arena_(arena),
      begin_(source->body.data()),
      p_(source->body.data()),
      end_(source->body.data() + source->body.size()),
      line_start_(source->body.data()) {
  // A byte-order mark is ignored.
  if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) {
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
  for (const char* q = column_at_; q < p; ++q) {
    if ((static_cast<unsigned char>(*q) & 0xC0) != 0x80) ++column_;
  }
  column_at_ = p;
  return Position{line_, column_, source_};
}

void Lexer::NewLine(const char* next_line_start) {
  ++line_;
  line_start_ = next_line_start;
  column_at_ = next_line_start;
  column_ = 1;
}

bool Lexer::Fail(const char* at, std::string message) {
  error_pos_ = PosOf(at);
  error_ = std::move(message);
  return false;
}

bool Lexer::Next(Token* out) {
  // Skip ignored tokens.
  for (;;) {
    if (p_ >= end_) break;
    char c = *p_;
    if (c == ' ' || c == '\t' || c == ',') {
      ++p_;
    } else if (c == '\n') {
      ++p_;
      NewLine(p_);
    } else if (c == '\r') {
      ++p_;
      if (p_ < end_ && *p_ == '\n') ++p_;
      NewLine(p_);
    } else if (c == '#') {
      while (p_ < end_ && *p_ != '\n' && *p_ != '\r') ++p_;
    } else if (c == '\xEF' && end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) {
      p_ += 3;
    } else {
      break;
    }
  }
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
      if (end_ - p_ >= 3 && p_[1] == '"' && p_[2] == '"') return ReadBlockString(out);
      return ReadString(out);
    default:
      break;
  }
  if (IsNameStart(*p_)) {
    ++p_;
    while (p_ < end_ && IsNameContinue(*p_)) ++p_;
    *out = Token{TokenKind::kName, std::string_view(start, p_ - start), PosOf(start)};
    return true;
  }
  if (IsDigit(*p_) || *p_ == '-') return ReadNumber(out);
  return Fail(p_, base::Format("Unexpected character: %s.", Printable(p_, end_)));
}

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

bool Lexer::ReadEscapedUnicode(const char*& p, std::string& out) {
  // p is at the "u" of "\u".
  const char* escape = p - 1;
  auto read_fixed = [&](const char* q, uint32_t* cp) {
    if (end_ - q < 4) return false;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      int h = HexValue(q[i]);
      if (h < 0) return false;
      v = v * 16 + h;
    }
    *cp = v;
    return true;
  };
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
      int h = HexValue(*q);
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
      AppendUtf8(out, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
      return true;
    }
    return bad(p);
  }
  if (cp >= 0xDC00 && cp <= 0xDFFF) return bad(p);
  AppendUtf8(out, cp);
  return true;
}

bool Lexer::ReadString(Token* out) {
  const char* start = p_;
  const char* p = p_ + 1;
  // Fast path: no escapes.
  const char* q = p;
  while (q < end_) {
    unsigned char c = static_cast<unsigned char>(*q);
    if (c == '"' || c == '\\' || c == '\n' || c == '\r') break;
    ++q;
  }
  if (q < end_ && *q == '"') {
    *out = Token{TokenKind::kString, std::string_view(p, q - p), PosOf(start)};
    p_ = q + 1;
    return true;
  }
  std::string value(p, q - p);
  p = q;
  while (p < end_) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"') {
      *out = Token{TokenKind::kString, arena_->Copy(value), PosOf(start)};
      p_ = p + 1;
      return true;
    }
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

bool Lexer::ReadBlockString(Token* out) {
  Position pos = PosOf(p_);  // before the string's own lines move the count on
  const char* p = p_ + 3;
  std::string raw;
  const char* chunk = p;
  bool plain = true;  // one line, no escaped quotes: the value is the raw text
  while (p < end_) {
    char c = *p;
    if (c == '"' && end_ - p >= 3 && p[1] == '"' && p[2] == '"') {
      if (plain) {
        *out = Token{TokenKind::kBlockString, std::string_view(chunk, p - chunk), pos};
        if (IsLineBlank(out->value)) out->value = {};
      } else {
        raw.append(chunk, p - chunk);
        *out = Token{TokenKind::kBlockString, arena_->Copy(BlockStringValue(raw)), pos};
      }
      p_ = p + 3;
      return true;
    }
    if (c == '\\' && end_ - p >= 4 && p[1] == '"' && p[2] == '"' && p[3] == '"') {
      plain = false;
      raw.append(chunk, p - chunk);
      raw += "\"\"\"";
      p += 4;
      chunk = p;
      continue;
    }
    if (c == '\n' || c == '\r') {
      plain = false;
      if (c == '\r' && p + 1 < end_ && p[1] == '\n') ++p;
      ++p;
      NewLine(p);
      continue;
    }
    ++p;
  }
  return Fail(p, "Unterminated string.");
}

std::string BlockStringValue(std::string_view raw) {
  // Split into lines on \r\n, \n and \r.
  std::vector<std::string_view> lines;
  size_t begin = 0;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\n' || raw[i] == '\r') {
      lines.push_back(raw.substr(begin, i - begin));
      if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
      begin = i + 1;
    }
  }
  lines.push_back(raw.substr(begin));

  size_t common = std::string_view::npos;
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    size_t indent = 0;
    while (indent < line.size() && (line[indent] == ' ' || line[indent] == '\t')) ++indent;
    if (indent < line.size() && indent < common) common = indent;
  }
  if (common != std::string_view::npos) {
    for (size_t i = 1; i < lines.size(); ++i) {
      lines[i] = lines[i].size() < common ? std::string_view() : lines[i].substr(common);
    }
  }
  size_t first = 0, last = lines.size();
  while (first < last && IsLineBlank(lines[first])) ++first;
  while (last > first && IsLineBlank(lines[last - 1])) --last;
  std::string value;
  for (size_t i = first; i < last; ++i) {
    if (i > first) value += '\n';
    value += lines[i];
  }
  return value;
}

}  // namespace graphql
