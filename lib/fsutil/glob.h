// Shell-style name matching in which "*" and "?" never cross "/":
//   *        any run of characters other than "/"
//   ?        one character other than "/"
//   [...]    one character of a class: single characters and ranges ("a-z");
//            a leading "^" inverts the class; "-", "]" and "\" are written
//            escaped with a backslash inside a class
//   \c       the character c itself
// Characters are UTF-8 sequences (a byte that is not valid UTF-8 counts as
// one character). Unlike fnmatch, a malformed pattern (an unclosed or empty
// class, a reversed range, a trailing backslash) is always an error, whether
// or not the name would have matched.
#pragma once

#include <string_view>

#include "base/error.h"

namespace fsutil {

extern const base::Error ErrBadPattern;

base::Expected<bool> Glob(std::string_view pattern, std::string_view name);

}  // namespace fsutil
