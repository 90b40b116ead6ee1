// The GraphQL lexer: turns a source text into tokens, skipping white space,
// commas and comments. Used by the parser; exposed for its tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "graphql/ast.h"

namespace gqlserver {

enum class TokenKind : uint8_t {
  kStartOfFile,
  kEndOfFile,
  kBang,
  kDollar,
  kAmp,
  kParenL,
  kParenR,
  kSpread,
  kColon,
  kEquals,
  kAt,
  kBracketL,
  kBracketR,
  kBraceL,
  kPipe,
  kBraceR,
  kName,
  kInt,
  kFloat,
  kString,
  kBlockString,
};

// "Name", "\"{\"", "<EOF>" as error messages show them.
std::string_view TokenKindText(TokenKind kind);

struct Token {
  TokenKind kind = TokenKind::kStartOfFile;
  // The token's text; for strings the decoded value (in the arena when it
  // had escapes or indentation, else a view of the source).
  std::string_view value;
  Position pos;
};

class Lexer {
 public:
  // The source and arena outlive the lexer and every token it gives.
  Lexer(const Source* source, Arena* arena);

  // Reads the next token into `out`. False on a syntax error, which error()
  // and error_pos() then describe.
  bool Next(Token* out);

  const std::string& error() const { return error_; }
  Position error_pos() const { return error_pos_; }
  size_t token_count() const { return token_count_; }

 private:
  bool Fail(const char* at, std::string message);
  Position PosOf(const char* p);
  void NewLine(const char* next_line_start);
  // NewLine for each line break in [from, to).
  void CountLines(const char* from, const char* to);
  bool ReadNumber(Token* out);
  bool ReadString(Token* out);
  bool ReadBlockString(Token* out);
  bool ReadEscapedUnicode(const char*& p, std::string& out);

  const Source* source_;
  Arena* arena_;
  const char* begin_;
  const char* p_;
  const char* end_;
  const char* line_start_;
  uint32_t line_ = 1;
  const char* column_at_;  // where column_ was last counted to
  uint32_t column_ = 1;
  // No byte from line_start_ on can be a multi-byte character, so a column is
  // an offset: false from a string, comment or byte-order mark to the line's end.
  bool line_ascii_ = true;
  size_t token_count_ = 0;
  std::string error_;
  Position error_pos_;
};

// The value of a block string's raw content (between the triple quotes, with
// \""" already unescaped) by the standard's indentation rules.
std::string BlockStringValue(std::string_view raw);
// The same value written into `arena`.
std::string_view BlockStringValue(std::string_view raw, Arena* arena);

}  // namespace gqlserver
