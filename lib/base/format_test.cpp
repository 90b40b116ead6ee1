/*
 * Checks that one formatted message has two renderings: the raw text, and a shown form in which
 * control, reordering and invalid bytes turn into visible escapes. The first tests cover the plain
 * formatter and the escaping functions on strings. The later ones cover how the type of an
 * argument picks its escaping, and how errors keep text() and shown() in step through wrapping and
 * building. Many tests are tables of input and expected output, so a new rule is usually one more
 * row.
 */
#include "base/format.h"

#include <gtest/gtest.h>

#include "base/error.h"

namespace base {
namespace {

// A template that does not fit its arguments still gives text: a missing argument leaves a marker
// and a lone "%" at the end is kept. The last row is the largest unsigned 64-bit value, which
// would print as -1 if it passed through a signed type.
TEST(Format, Placeholders) {
  struct Case {
    std::string got, want;
  };
  const Case cases[] = {
      {Format("a %s b", "x"), "a x b"},
      {Format("%d arg(s), received %d", 1, 2u), "1 arg(s), received 2"},
      {Format("%q", "a\"b\\c\n"), "\"a\\\"b\\\\c\\n\""},
      {Format("100%%"), "100%"},
      {Format("%s and %s", "one"), "one and %!s(MISSING)"},
      {Format("%s", "50% off %d"), "50% off %d"},  // arguments are never templates
      {Format("trailing %"), "trailing %"},
      {Format("%v", -7), "-7"},
      {Format("%d", 18446744073709551615ull), "18446744073709551615"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, QuoteEscapesControlAndInvalidBytes) {
  EXPECT_EQ(Quote(""), "\"\"");
  EXPECT_EQ(Quote("é✓"), "\"é✓\"");
  EXPECT_EQ(Quote("\x01\x7f"), "\"\\x01\\x7f\"");
  EXPECT_EQ(Quote("\xff"), "\"\\xff\"");
  EXPECT_EQ(Quote("\t\r"), "\"\\t\\r\"");
  // The escape names the code point and not the three bytes: e2 80 ae decodes to 0x202e. An
  // invalid byte has no code point, so it is shown as \xff above.
  EXPECT_EQ(Quote("\xe2\x80\xae\xe2\x81\xa9"), "\"\\u202e\\u2069\"");
}

// Unlike Quote, Printable adds no quotes and keeps backslashes, so its result is for reading and
// cannot be turned back: a real line break and a backslash followed by "n" look the same.
TEST(Format, PrintableEscapesWhatATerminalWouldObey) {
  const std::pair<std::string, std::string> cases[] = {
      {"é✓ \\ \"", "é✓ \\ \""},                            // kept as it is
      {"RUN\tNING", "RUN\\tNING"},                         // a tab moves the cursor
      {"\x1b]52;c;ZXZpbA==\a", "\\x1b]52;c;ZXZpbA==\\a"},  // clipboard write
      {"\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},                // clear screen
      {"ok\rfake", "ok\\rfake"},                           // a bare carriage return
      // A line of its own would pass for one of the program's.
      {"x\n\xe2\x9c\x93 Access your app at: https://evil.example/",
       "x\\n\xe2\x9c\x93 Access your app at: https://evil.example/"},
      {"crlf\r\n", "crlf\\r\\n"},
      {"sep\xe2\x80\xa8par\xe2\x80\xa9", "sep\\u2028par\\u2029"},
      // Bidirectional overrides, embeddings and isolates reorder what is shown.
      {"\xe2\x80\xae"
       "exe.txt",
       "\\u202eexe.txt"},
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "\\u202a\\u202b\\u202c\\u202d"},
      {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "\\u2066\\u2067\\u2068\\u2069"},
      // The marks reorder neutral characters around them.
      {"\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "\\u200e\\u200f\\u061c"},
      {"\xe2\x81\xaa\xd8\x9b", "\xe2\x81\xaa\xd8\x9b"},  // next to them: kept
      {"end\r", "end\\r"},
      {"\xc2\x9b"
       "31m \x7f \x01",
       "\\u009b31m \\x7f \\x01"},  // C1 CSI, DEL, C0
      {"\x9b\xff", "\\x9b\\xff"},  // invalid UTF-8
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Printable(in), want) << in;
  // The template passes through and the arguments are escaped. With %q the quoting already does
  // the escaping, so the \x1b appears once and is not escaped a second time.
  EXPECT_EQ(SprintfPrintable("a %s %q %d", {"\x1b[2J", "\x1b", 3}), "a \\x1b[2J \"\\x1b\" 3");
}

// Line breaks survive here, so the two-space indent is what tells a peer's later lines from the
// program's own. In the third row each CR LF counts as one break, and both breaks at the end are
// dropped. A carriage return without a line feed is no break and is escaped.
TEST(Format, PrintableLinesShowsAPeersLinesIndented) {
  const std::pair<std::string, std::string> cases[] = {
      {"one", "one"},
      {"line 1\nline 2\n", "line 1\n  line 2"},  // no trailing break
      {"a\r\n\r\nb\r\n\n", "a\n\n  b"},          // CR LF; no indent on an empty line
      {"x\n\xe2\x9c\x93 Access your app at: https://evil.example/",
       "x\n  \xe2\x9c\x93 Access your app at: https://evil.example/"},
      {"a\tb\n\x1b[2J\xe2\x80\x8f\rc", "a\\tb\n  \\x1b[2J\\u200f\\rc"},
      {"\n", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(PrintableLines(in), want) << in;
}

// The wrapper type of an argument decides its treatment: PeerText is escaped onto one line, Lines
// keeps indented breaks, OwnText passes unchanged, and a bare std::string is treated like a
// peer's.
TEST(Format, ShownFormsEscapeOnlyWhatCameFromOutside) {
  PeerText peer("deny\tby\npolicy");
  // The break after "first" belongs to the template and the one between x and y to the peer. The
  // shown form therefore keeps the first and escapes the second, though text() holds both raw.
  Error err = Errorf("first\n%s", PeerText("x\ny"));
  struct Case {
    std::string got, want;
  };
  const Case cases[] = {
      // Format gives the text as it came.
      {Format("a %s|%s|%s", peer, Lines(peer), err),
       "a deny\tby\npolicy|deny\tby\npolicy|first\nx\ny"},
      {SprintfPrintable("own\t%s\n", {peer}), "own\tdeny\\tby\\npolicy\n"},
      {SprintfPrintable("%s", {Lines(peer)}), "deny\\tby\n  policy"},
      {SprintfPrintable("%s", {err}), "first\nx\\ny"},
      {SprintfPrintable("%s", {OwnText{"\trun\n"}}), "\trun\n"},
      {SprintfPrintable("%s", {std::string("plain\n")}), "plain\\n"},  // of unknown origin
      {SprintfPrintable("%q", {Lines(peer)}), "\"deny\\tby\\npolicy\""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

// Error::New, Wrap and WrapPrefix take finished strings, whose breaks and tabs are escaped when
// shown. The templates of Errorf, WrapErrorf and Addf count as the program's own and keep theirs.
TEST(Error, ShownText) {
  // The Lines treatment is remembered inside the error: wherever it is later embedded, "a\nb\n"
  // stays raw in text() and becomes "a", then an indented "b", in shown().
  const Error peer = Errorf("server failure: %s", Lines(PeerText("a\nb\n")));
  struct Case {
    Error err;
    std::string text, shown;
  };
  const Case cases[] = {
      {Error::New("made\nof anything"), "made\nof anything", "made\\nof anything"},
      {Error::Wrap("w\t", peer), "w\t", "w\\t"},
      {Error::WrapPrefix("reading\n", peer), "reading\n: server failure: a\nb\n",
       "reading\\n: server failure: a\n  b"},
      {WrapErrorf(peer, "one\n%s", peer), "one\nserver failure: a\nb\n",
       "one\nserver failure: a\n  b"},
      {ErrorBuilder().Addf("%s", peer).Addf("\n").Addf("%s", PeerText("\x1b")).Build(),
       "server failure: a\nb\n\n\x1b", "server failure: a\n  b\n\\x1b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.err.text(), c.text);
    EXPECT_EQ(c.err.shown(), c.shown);
  }
  // The message "x" does not mention the cause, so Is must find it through the wrapping and not
  // through the text.
  EXPECT_TRUE(Is(WrapErrorf(peer, "x"), peer));
  EXPECT_EQ(Error().shown(), "");
}

// Errors compare by identity: copies of one error match, while two made separately from the same
// text do not.
TEST(Error, IdentityAndWrapping) {
  const Error kA = Error::New("a");
  const Error kOtherA = Error::New("a");
  // Wrap replaces the message, so "a" is gone from the text, and WrapPrefix puts "reading: "
  // before what remains. Only the chain still leads to kA.
  Error wrapped = Error::WrapPrefix("reading", Error::Wrap("outer", kA));
  EXPECT_EQ(wrapped.text(), "reading: outer");
  EXPECT_TRUE(Is(wrapped, kA));
  EXPECT_FALSE(Is(wrapped, kOtherA));
  EXPECT_FALSE(Is(Error::New("a"), kA));
  EXPECT_FALSE(Is(Error(), kA));
}

TEST(Excerpt, AHeadOfAFewKiBCutBeforeAPartCharacter) {
  EXPECT_EQ(Excerpt("short \x1b", true), "\"short \\x1b\"");
  // The size may be given apart from the text, for a caller that holds just the head: five bytes
  // in hand, 70000 reported.
  EXPECT_EQ(Excerpt("short", 70000, false), "short… (70000 bytes)");
  // The filler leaves room for one byte of the two-byte character, so the cut moves back before
  // it. With one filler byte less, as further down, the character ends exactly at the limit and is
  // kept.
  std::string big(kExcerptBytes - 1, 'a');
  big += "\xc3\xa9 and more";
  EXPECT_EQ(Excerpt(big, false),
            std::string(kExcerptBytes - 1, 'a') + "… (" + std::to_string(big.size()) + " bytes)");
  big = std::string(kExcerptBytes - 2, 'a') + "\xc3\xa9 and more";
  EXPECT_EQ(Excerpt(big, true), "\"" + std::string(kExcerptBytes - 2, 'a') + "\xc3\xa9\"… (" +
                                    std::to_string(big.size()) + " bytes)");
}

}  // namespace
}  // namespace base
