// Small text helpers shared by the parsers and commands.
#pragma once

#include <string>
#include <string_view>

namespace base {

// The value of a hexadecimal digit (either case), or -1 for any other character.
int HexDigit(char c);

// s with each "%XX" (two hexadecimal digits) replaced by its byte, as in a
// URL's path; a "%" without two digits is kept as it stands.
std::string PercentDecode(std::string_view s);
// The same for a key or value of a query string, where "+" is a space.
std::string QueryDecode(std::string_view s);

// s as HTML text or a quoted attribute value: & < > " ' as references.
std::string HtmlEscape(std::string_view s);

// s with ASCII letters in lower case; other bytes are kept.
std::string Lower(std::string_view s);

// s without leading and trailing spaces and tabs (HTTP's optional white space).
std::string_view TrimBlanks(std::string_view s);

// s without leading and trailing characters of the Unicode White_Space
// property, read as UTF-8; a byte that is not valid UTF-8 ends the trimming.
std::string_view TrimSpace(std::string_view s);

}  // namespace base
