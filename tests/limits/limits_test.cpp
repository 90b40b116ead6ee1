// The Limits of README.md and docs/ARCHITECTURE.md held against the constants
// that set them. Every row of either (a bullet of the README's list, a row of
// the architecture's tables) is named below by the words it starts with and
// the phrases its values are written in, each phrase built from the constant
// it shows: a constant changed without its rows, a row changed without its
// constant, a new row and a row gone all fail, naming the row. A row that
// states a rule with no value is listed as one.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "gqlclient/gqlclient.h"
#include "gqlclient/subscriber.h"
#include "graphql/context.h"
#include "graphql/internal/pool.h"
#include "graphql/overlap.h"
#include "graphql/parser.h"
#include "graphql/persisted.h"
#include "graphql/server.h"
#include "graphql/shared_payloads.h"
#include "graphql/transport/handler.h"
#include "graphql/value.h"
#include "http/http.h"
#include "httpd/server.h"
#include "internal/appdev/devsession.h"
#include "internal/appdev/output.h"
#include "internal/appdev/process.h"
#include "internal/appdev/runner.h"
#include "internal/appdevsession/definition.h"
#include "internal/appdevsession/service.h"
#include "internal/archive/archive.h"
#include "internal/auth/auth.h"
#include "internal/dir/dir.h"
#include "internal/dotenv/dotenv.h"
#include "internal/keyring/keyring.h"
#include "internal/manifest/library.h"
#include "internal/manifest/manifest.h"
#include "internal/server/server.h"
#include "term/table.h"

namespace {

namespace as = quorvel::appdevsession;
namespace gql = ::gqlserver;
namespace transport = ::gqlserver::transport;
using std::chrono::milliseconds;

// How the documents write a value.

// "64 KiB", "16 MiB", "1 GiB"; a size that is no whole KiB in digits.
std::string Bytes(uint64_t n) {
  // The largest unit that divides n wins, so the order of these tests matters: 65,536 becomes "64
  // KiB", and 1,572,864, which is no whole MiB, becomes "1536 KiB". The lower bound keeps 0 out,
  // since 0 is a multiple of every unit and would read "0 GiB".
  if (n >= (1u << 30) && n % (1u << 30) == 0) return std::to_string(n >> 30) + " GiB";
  if (n >= (1u << 20) && n % (1u << 20) == 0) return std::to_string(n >> 20) + " MiB";
  if (n >= (1u << 10) && n % (1u << 10) == 0) return std::to_string(n >> 10) + " KiB";
  // No unit and no thousands separator: 1000 gives "1000". The words around the value in a phrase
  // have to supply the unit.
  return std::to_string(n);
}

// "1,000", "65,536".
std::string Count(uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when the number of digits left, itself included, is a multiple
    // of three. In "65536" that is at i = 2, where three are left, giving "65,536". The test of i
    // keeps "100" from becoming ",100".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Differs from Count only from 1000 up, where it writes no comma. Choose between the two by how
// the document's row writes the number.
std::string Digits(uint64_t n) { return std::to_string(n); }

// "5 s", "0.5 s", "15 minutes", "a day".
std::string Time(milliseconds d) {
  auto ms = d.count();
  // Only exactly one day is put in words; two days come out as "48 hours" from the next line.
  if (ms == 86'400'000) return "a day";
  // Hours start at two, so no singular is needed: one hour falls through and reads "60 minutes",
  // and an hour and a half reads "90 minutes".
  if (ms >= 7'200'000 && ms % 3'600'000 == 0) return std::to_string(ms / 3'600'000) + " hours";
  // Minutes start at two for the same reason: 60,000 ms reads "60 s". A time that is no whole
  // minute stays in seconds, as 150,000 ms does with "150 s".
  if (ms >= 120'000 && ms % 60'000 == 0) return std::to_string(ms / 60'000) + " minutes";
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  // One decimal is enough only for whole tenths of a second: 1500 gives 1, then 500 / 100 = 5, so
  // "1.5 s". 250 is no whole tenth and is written "250 ms" below.
  if (ms % 100 == 0)
    return std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100) + " s";
  return std::to_string(ms) + " ms";
}
// For constants kept as plain numbers of milliseconds, such as http::kConnectTimeoutMs; those that
// are chrono durations go to Time directly.
std::string TimeMs(long ms) { return Time(milliseconds(ms)); }
// "once a second", "once every 5 s".
std::string Once(milliseconds d) {
  // The comparison is between durations, so 1000 ms counts as one second. Other values are worded
  // by Time: 500 ms gives "once every 0.5 s".
  return d == std::chrono::seconds(1) ? "once a second" : "once every " + Time(d);
}

// A phrase of a row, and the constants whose values it shows.
struct Phrase {
  // Looked up in the row character for character, so spaces, backquotes and punctuation must be as
  // the document has them.
  std::string text;
  // The constants as spelled in the source, put here by the # of V. They take no part in the
  // comparison and serve only to tell the reader of a failure where the wanted value came from.
  std::vector<std::string> constants;
};
// With these three operators a phrase reads as a sentence with V(...) in it. Evaluation runs left
// to right: words + V gives a Phrase, to which the next words and the next V are added. Two string
// literals cannot stand side by side at the start, as neither operand would be a Phrase yet.
Phrase operator+(std::string_view words, Phrase p) {
  p.text.insert(0, words);
  return p;
}
// Words after a value: the text grows and the list of constants stays as it was.
Phrase operator+(Phrase p, std::string_view words) {
  p.text += words;
  return p;
}
// Joins two values into one phrase, as in the pieces and piece size of the keyring row, where the
// values are checked together with the words between them.
Phrase operator+(Phrase a, const Phrase& b) {
  a.text += b.text;
  // Both lists are kept, left one first, so a failure names the constants in the order their
  // values appear in the text.
  a.constants.insert(a.constants.end(), b.constants.begin(), b.constants.end());
  return a;
}
// The value of `constant` as `format` writes it.
#define V(format, constant) (Phrase{format(constant), {#constant}})

// What a test expects of one row of a document. Hold uses start to find the row and says to check
// it.
struct Row {
  // A view that does not own its text; the tables below give it string literals, which live as
  // long as the program.
  std::string_view start;  // the words the row starts with
  // Each phrase is searched for on its own in the whole row, so their order does not matter and
  // two may cover the same words. When empty, only the row's presence is checked.
  std::vector<Phrase> says;
};

// A row that states a rule and has no value of its own.
Row Rule(std::string_view start) { return {start, {}}; }

std::string ReadSource(const std::string& path) {
  const char* root = std::getenv("QV_SOURCE_DIR");
  // Without the variable the text is empty, which leads to no section and no rows; Hold then fails
  // with a hint at the variable instead of passing with nothing checked.
  if (root == nullptr) return {};
  std::ifstream in(std::string(root) + "/" + path);
  std::stringstream text;
  // A file that did not open adds no characters, so it also ends as empty text and fails in Hold.
  text << in.rdbuf();
  return text.str();
}

// The lines of the section `heading` ("## Limits"), up to the next heading of
// its level.
std::vector<std::string> Section(const std::string& text, std::string_view heading) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    // The space after the two signs matters: a "### " heading does not match, so subsections and
    // their rows stay part of the section.
    if (line.starts_with("## ")) {
      // A second heading of this level ends the section, so later ones of the same name are not
      // read.
      if (inside) break;
      // The whole line has to equal the heading; "## Limits of x" does not open the section "##
      // Limits".
      inside = line == heading;
      continue;
    }
    // Blank lines are kept too, because Bullets needs them to see where a bullet ends.
    if (inside) lines.push_back(line);
  }
  return lines;
}

// The README's rows: the bullets of its list, a continued bullet joined.
std::vector<std::string> Bullets(const std::vector<std::string>& lines) {
  std::vector<std::string> rows;
  // True from a bullet's first line to the next blank line. It also guards rows.back() below,
  // which needs a row to exist.
  bool in_bullet = false;
  for (const std::string& line : lines) {
    // Only a dash in the first column starts a row. An indented "  - " inside a bullet is taken as
    // its continuation and joined to it.
    if (line.starts_with("- ")) {
      rows.push_back(line.substr(2));
      in_bullet = true;
    } else if (line.empty()) {
      // After a blank line, indented text no longer belongs to the bullet and is left out until
      // the next dash.
      in_bullet = false;
    } else if (in_bullet && line.starts_with("  ")) {
      // The indentation and line break become a single space, so a phrase is still found when the
      // document wraps in the middle of it: "at most" and "  5 s" join to "at most 5 s".
      rows.back() += " " + line.substr(line.find_first_not_of(' '));
    }
  }
  return rows;
}

// The architecture's rows: of each table row below a header, its first two
// cells (the limit and its value), joined by " | ".
std::vector<std::string> TableRows(const std::vector<std::string>& lines) {
  std::vector<std::string> rows;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // Passes over prose and blank lines, and also over the separator line, whose first bar is
    // followed by a dash and not by a space.
    if (!line.starts_with("| ")) continue;
    // A header is known only by the separator right below it. The size check comes first so that
    // the section's last line does not read past the end.
    bool header = i + 1 < lines.size() && lines[i + 1].starts_with("|---");
    if (header || line.starts_with("|---")) continue;
    std::vector<std::string> cells;
    std::string cell;
    // Starts behind the leading bar; starting at 0 would push an empty first cell and shift the
    // limit and its value by one.
    for (size_t j = 1; j < line.size(); ++j) {
      // A bar with a backslash before it is text of the cell, and both characters stay in it. A
      // cell is stored when its closing bar is met, so what follows the last bar is dropped.
      if (line[j] == '|' && line[j - 1] != '\\') {
        cells.push_back(cell);
        cell.clear();
      } else {
        cell += line[j];
      }
    }
    // Removes the padding that lines up the table's columns, so start can match from the first
    // character; a blank cell becomes an empty string.
    auto trim = [](std::string s) {
      size_t from = s.find_first_not_of(' ');
      size_t to = s.find_last_not_of(' ');
      return from == std::string::npos ? std::string() : s.substr(from, to - from + 1);
    };
    std::string row = trim(cells.empty() ? std::string() : cells[0]);
    // "| redirects | follows at most N | why |" becomes "redirects | follows at most N". Since the
    // bar is kept, a phrase that begins with "| " ties its value to the start of the second cell,
    // and a start such as "WebSocket message |" can ask for the end of the first.
    if (cells.size() > 1) row += " | " + trim(cells[1]);
    rows.push_back(row);
  }
  return rows;
}

// Each row of `rows` named by exactly one of `expected`, and each of those
// naming one row that says all its phrases.
void Hold(std::string_view where, const std::vector<std::string>& rows,
          const std::vector<Row>& expected) {
  // Ends Hold at once. With no rows, the loop below would have nothing to object to, and every
  // expected row would be reported as gone, hiding the real cause.
  ASSERT_FALSE(rows.empty()) << where << ": no rows found (is QV_SOURCE_DIR set?)";
  for (const std::string& row : rows) {
    int named = 0;
    // Adds 1 for each start that fits, and does not stop at the first so that overlaps show up.
    for (const Row& e : expected) named += row.starts_with(e.start);
    // 0 means a row that is new or whose first words changed; 2 or more means that one start is a
    // prefix of another and has to be made longer. "WebSocket message" without its bar would also
    // fit "WebSocket messages still arriving".
    if (named != 1) {
      // Does not end the test, so one run lists all the rows that differ. The row is cut to its
      // first 70 bytes to keep the message short.
      ADD_FAILURE() << where << ": the row \"" << row.substr(0, 70) << "…\" is named by " << named
                    << " rows of tests/limits/limits_test.cpp, not one";
    }
  }
  for (const Row& e : expected) {
    // Points into rows, which does not change while this loop runs.
    const std::string* found = nullptr;
    for (const std::string& row : rows) {
      if (row.starts_with(e.start)) found = &row;
    }
    if (found == nullptr) {
      ADD_FAILURE() << where << ": no row starts with \"" << e.start << "\"";
      // There is no text to search for phrases, but the remaining expected rows are still checked.
      continue;
    }
    for (const Phrase& p : e.says) {
      std::string names;
      // Joins the constants with commas, for the message below: "keyring::kMaxPieces,
      // keyring::kPieceSize".
      for (const std::string& c : p.constants) names += (names.empty() ? "" : ", ") + c;
      // A plain substring search: "4 KiB" alone would also be found in "64 KiB". Words or a "| "
      // before a value in its phrase prevent that.
      if (found->find(p.text) == std::string::npos) {
        ADD_FAILURE() << where << ", the row \"" << e.start << "\": wants \"" << p.text
                      << "\" (from " << names << "); the row reads:\n"
                      << *found;
      }
    }
  }
}

// Where the README writes one value for two things, two phrases share it: the size after "the
// requirements file `init` reads" is checked against both kMaxManifestSize and
// kMaxRequirementsSize. If one of these changes alone, the test fails until the sentence is split
// and the phrases follow it.
TEST(Limits, Readme) {
  using namespace quorvel;
  // Options written as SubscriptionOptions{} or ServerLimits{} are checked at their defaults; a
  // value set elsewhere at run time is not seen here. Some values are worked out: half of
  // kMaxLoggedDefinitionBytes for the first and last part, and AppDefinitionJSONMemory(1) minus
  // AppDefinitionJSONMemory(0) for the bytes each byte of text adds. One start, "`dev`: 1 MiB of
  // output", holds a value itself, so a change of kMaxTerminalQueue needs that start edited too.
  std::vector<Row> rows = {
      {"Files:",
       {"`quorvel.toml` and the requirements file `init` reads " +
            V(Bytes, manifest::kMaxManifestSize),
        "the requirements file `init` reads " + V(Bytes, manifest::kMaxRequirementsSize),
        "`.env` and the app file `init` checks " + V(Bytes, dotenv::kMaxEnvFileSize),
        "the app file `init` checks " + V(Bytes, manifest::kMaxAppFileSize),
        "`.app_id.txt` " + V(Bytes, dir::kMaxAppIDSize),
        V(Digits, keyring::kMaxPieces) + " pieces of " + V(Digits, keyring::kPieceSize) +
            " bytes"}},
      {"The platform's replies:",
       {"JSON " + V(Digits, gqlclient::kMaxJsonDepth) + " levels deep",
        "objects of " + V(Count, gqlclient::kMaxJsonMembers) + " members",
        "values within " + V(Bytes, gqlclient::kJsonMemory) + " plus " +
            V(Digits, gqlclient::kJsonMemoryPerByte) + " bytes per byte of text",
        "a GraphQL reply " + V(Bytes, http::kMaxBody) + " after decoding",
        "the header and trailer lines of a reply " + V(Bytes, http::kMaxHeaderBytes),
        "an error quotes " + V(Bytes, base::kExcerptBytes) + " of a refusal's body",
        "it shows the first " + V(Digits, gqlclient::kMaxErrorsQuoted) + " and their number"}},
      {"Redirects:", {"`download` follows at most " + V(Digits, http::kMaxRedirects)}},
      {"Every request to the platform, a storage address or the identity provider:",
       {"a connection (through a proxy and TLS included) within " +
            V(TimeMs, http::kConnectTimeoutMs),
        "the reply's headers within " + V(TimeMs, http::kReplyTimeoutMs) +
            " of the request's last byte",
        "never " + V(TimeMs, http::kIdleTimeoutMs) + " without a byte in either direction"}},
      {"The identity provider:",
       {"a reply " + V(Bytes, auth::kMaxReply),
        "(its `expires_in`, else " + V(Time, auth::kDefaultDeviceCodeExpiry) + ")"}},
      {"A platform subscription:",
       {"a message " + V(Bytes, gqlclient::SubscriptionOptions{}.read_limit),
        "a connection at most " + V(Once, gqlclient::SubscriptionOptions{}.retry_delay),
        "given up after " + V(Time, gqlclient::SubscriptionOptions{}.retry_timeout) +
            " without a message",
        "lost after " + V(Time, gqlclient::SubscriptionOptions{}.read_timeout) + " of silence",
        "to the platform's acknowledgement, " +
            V(Time, gqlclient::SubscriptionOptions{}.attempt_timeout)}},
      {"`download`:",
       {"long name or extended header " + V(Bytes, archive::kMaxTarMetadata),
        "past " + V(Count, archive::kMaxRememberedFiles) + " files written"}},
      {"Tables (`organization list`, `legacy list`):",
       {"at most " + V(Digits, term::Table::kMaxCellWidth) + " columns"}},
      {"`dev`: an app definition",
       {"an app definition " + V(Count, as::kMaxAppDefinitionElements) + " elements",
        "nested at most " + V(Count, as::kMaxAppDefinitionDepth) + " deep",
        V(Count, as::kMaxAppDefinitionDepth - 1) + " levels of containers",
        "its JSON " + V(Count, as::kMaxAppDefinitionJSONDepth) + " levels",
        V(Count, as::kMaxAppDefinitionObjectMembers) + " members an object",
        "within " + V(Bytes, as::AppDefinitionJSONMemory(0)) + " plus " +
            V(Digits, as::AppDefinitionJSONMemory(1) - as::AppDefinitionJSONMemory(0)) +
            " bytes per byte of text",
        "quotes at most " + V(Bytes, as::kMaxLoggedDefinitionBytes) + " of it",
        "its first and last " + V(Bytes, as::kMaxLoggedDefinitionBytes / 2) + " with the number"}},
      {"`dev`: a reader's output",
       {"kept whole up to " + V(Bytes, appdev::kMaxCommandOutput),
        "\"output larger than " + V(Bytes, appdev::kMaxCommandOutput) + "\"",
        "the last " + V(Bytes, appdev::kFailedCommandOutput) + " are shown",
        "a line of the app's output " + V(Bytes, appdev::kMaxAppLineLength)}},
      {"`dev`: 1 MiB of output",
       {"`dev`: " + V(Bytes, appdev::kMaxTerminalQueue) + " of output waiting",
        V(Bytes, appdev::kMaxLogQueue) + " of log records waiting",
        "the terminal is given " + V(Time, appdev::kTerminalFlushLimit) + " for both",
        "A message or log record over " + V(Bytes, appdev::kMaxTerminalMessage),
        "its first and last " + V(Bytes, appdev::kMaxTerminalMessage / 2)}},
      {"The development server: a field's failure",
       {"(cut at " + V(Bytes, gql::RecoverLimits{}.max_text) + ")",
        "at most " + V(Bytes, gql::RecoverLimits{}.max_stack) + " of stacks",
        "and " + V(Bytes, gql::RecoverLimits{}.max_report) + " in all"}},
      {"The development server: a request body",
       {"a request body " + V(Bytes, transport::Options{}.max_body_size),
        "a multipart request " + V(Bytes, server::kMaxMultipartRequest),
        "a WebSocket message " + V(Bytes, transport::Options{}.max_message_size),
        "(and " + V(Bytes, transport::Options{}.max_total_message_bytes) +
            " of unfinished messages",
        "JSON " + V(Digits, gql::kMaxJsonDepth) + " levels",
        "a GraphQL document " + V(Digits, gql::ParseOptions{}.max_depth) + " levels and " +
            V(Count, gql::ParseOptions{}.max_tokens) + " tokens"}},
      {"The development server: an operation's cost",
       {"an operation's cost " + V(Count, gql::ServerOptions{}.cost.max),
        "times " + V(Digits, gql::ServerOptions{}.cost.list_factor) + " for a list",
        "an answer " + V(Bytes, transport::Options{}.max_queued_bytes) +
            ", stopped while it is written"}},
      {"The development server: a request's header",
       {"a request's header within " + V(Time, httpd::ServerLimits{}.header_timeout),
        "no more than " + V(Time, httpd::ServerLimits{}.body_silence) + " apart",
        "taken within " + V(Time, httpd::ServerLimits{}.refusal_timeout),
        V(Count, httpd::ServerLimits{}.max_connections) + " connections",
        V(Count, transport::Options{}.max_subscriptions) + " operations on one WebSocket",
        "an operation id " + V(Bytes, transport::kMaxOperationId),
        "quotes " + V(Bytes, base::kExcerptBytes) + " of it and its size",
        V(Bytes, transport::Options{}.max_pending_bytes) + " of a WebSocket's operations waiting",
        V(Bytes, transport::Options{}.max_total_queued_bytes) + " waiting for clients",
        "up to " + V(Bytes, transport::Options{}.max_queued_bytes) + " more"}},
      {"The development server: the connections with waiting operations",
       {"operations that cost more than " + V(Count, transport::Options{}.max_cheap_cost)}},
      Rule("For tests, `QUORVEL_TEST_TIME_BOUND_MS`"),
  };
  // The order of the rows above need not follow the README, since Hold matches them by their first
  // words.
  Hold("README.md, Limits", Bullets(Section(ReadSource("README.md"), "## Limits")), rows);
}

// Many limits stand in both documents, so changing one constant often means editing a row in each,
// and both tests report it separately. Some are held only here, such as the thread counts and the
// cache sizes.
TEST(Limits, Architecture) {
  using namespace quorvel;
  // A start must fit its row up to the value and no other row. Most phrases open with "| " to pin
  // the value to the start of the second cell. A phrase with two values, such as the body sizes
  // joined by "; ", also fixes their order. A Rule row has to exist, but its wording after the
  // start is free. To add a limit, add the document's row and its entry here together; either one
  // alone fails.
  std::vector<Row> rows = {
      // The server.
      {"request header, and a chunked body's trailer", {"| " + V(Bytes, httpd::kHeaderLimit)}},
      {"request body (JSON); multipart request",
       {"| " + V(Bytes, transport::Options{}.max_body_size) + "; " +
        V(Bytes, server::kMaxMultipartRequest)}},
      {"memory of a request's JSON values",
       {"| " + V(Bytes, gql::JsonMemoryBudget(0)) + " + " +
        V(Digits, gql::JsonMemoryBudget(1) - gql::JsonMemoryBudget(0)) + " bytes per byte"}},
      {"request bodies over",
       {"request bodies over " + V(Bytes, httpd::kUncountedBody),
        "| " + V(Bytes, httpd::ServerLimits{}.max_buffered_body_bytes)}},
      {"open connections", {"| " + V(Count, httpd::ServerLimits{}.max_connections)}},
      {"a request's header, from the connection's start",
       {"| " + V(Time, httpd::ServerLimits{}.header_timeout)}},
      {"silence in a request's body", {"| " + V(Time, httpd::ServerLimits{}.body_silence)}},
      {"answering a refused request",
       {"| " + V(Time, httpd::ServerLimits{}.refusal_timeout),
        "at most " + V(Bytes, httpd::kMaxRefusalDrain) + " of what it sends"}},
      {"out of file descriptors", {"backs off up to " + V(Time, httpd::kMaxAcceptBackoff)}},
      {"HTTP response; messages waiting for a WebSocket client",
       {"| " + V(Bytes, transport::Options{}.max_queued_bytes) + "; messages",
        "up to " + V(Bytes, transport::Options{}.max_queued_bytes) + " more"}},
      {"cost of an operation",
       {"| " + V(Count, gql::ServerOptions{}.cost.max) + " (",
        "times " + V(Digits, gql::ServerOptions{}.cost.list_factor) + " a list level"}},
      {"what all connections hold for clients",
       {"first " + V(Bytes, transport::kUncountedQueue) + " not counted",
        "| " + V(Bytes, transport::Options{}.max_total_queued_bytes)}},
      Rule("each connection's share of the operation threads"),
      {"operations that cost more than",
       {"cost more than " + V(Count, transport::Options{}.max_cheap_cost),
        "messages over " + V(Bytes, transport::kCheapMessage)}},
      {"operations of one WebSocket queued",
       {"| " + V(Bytes, transport::Options{}.max_pending_bytes),
        "its message and " + V(Bytes, transport::kQueuedOperationBytes)}},
      {"WebSocket operation id", {"| " + V(Bytes, transport::kMaxOperationId)}},
      Rule("a client that has closed its connection"),
      {"WebSocket message |",
       {"| " + V(Bytes, transport::Options{}.max_message_size),
        "over " + V(Bytes, transport::kParsedInPlace) + " parsed"}},
      {"WebSocket messages still arriving",
       {"first " + V(Bytes, transport::kUncountedMessage) + " not counted",
        "| " + V(Bytes, transport::Options{}.max_total_message_bytes)}},
      {"operations open per WebSocket connection",
       {"| " + V(Count, transport::Options{}.max_subscriptions)}},
      {"a client's answer to the server's WebSocket close frame",
       {"| " + V(Time, transport::Options{}.close_timeout)}},
      {"\"graphql-transport-ws\" `connection_init`",
       {"within " + V(Time, transport::Options{}.init_timeout),
        "every " + V(Time, server::kKeepAlive)}},
      {"query cache; persisted-query cache",
       {"| " + V(Count, server::kQueryCacheEntries) + " entries and " +
            V(Bytes, gql::ServerOptions{}.query_cache_bytes),
        V(Count, server::kPersistedQueryEntries) + " entries and " +
            V(Bytes, gql::ServerOptions{}.persisted_query_cache_bytes)}},
      {"JSON nesting", {"| " + V(Digits, gql::kMaxJsonDepth) + " levels"}},
      {"GraphQL document nesting; tokens",
       {"| " + V(Digits, gql::ParseOptions{}.max_depth) + " levels; " +
        V(Count, gql::ParseOptions{}.max_tokens)}},
      {"field-overlap comparisons", {"| " + V(Count, gql::OverlapChecker::kMaxComparisons)}},
      {"written responses shared",
       {"| " + V(Digits, gql::SharedPayloadLimits{}.events) + " events, " +
        V(Digits, gql::SharedPayloadLimits{}.operations_per_event) + " operations an event, " +
        V(Bytes, gql::SharedPayloadLimits{}.bytes)}},
      {"per-subscriber event queue",
       {"| " + V(Count, as::kSubscriptionQueueSize) + " events; " +
        V(Count, as::kSubscriptionQueueSize) + " events"}},
      {"threads of `quorvel dev`",
       {"server I/O " + V(Digits, server::kIoThreads),
        "operation threads " + V(Digits, server::kOperationThreads),
        "at most " + V(Digits, gql::WorkerPool::kDefaultMaxThreads)}},
      // Outside the server.
      {"`quorvel.toml`, requirements file",
       {"| " + V(Bytes, manifest::kMaxManifestSize) + "; " + V(Bytes, dotenv::kMaxEnvFileSize) +
            "; " + V(Bytes, dir::kMaxAppIDSize),
        "| " + V(Bytes, manifest::kMaxRequirementsSize) + "; " +
            V(Bytes, manifest::kMaxAppFileSize)}},
      {"access token in the keyring",
       {"| " + V(Digits, keyring::kMaxPieces) + " pieces of " + V(Digits, keyring::kPieceSize) +
        " bytes"}},
      {"JSON of the platform's replies",
       {"| " + V(Digits, gqlclient::kMaxJsonDepth) + " levels; objects of " +
            V(Count, gqlclient::kMaxJsonMembers) + " members",
        "values within " + V(Bytes, gqlclient::kJsonMemory) + " plus " +
            V(Digits, gqlclient::kJsonMemoryPerByte) + " bytes per byte"}},
      {"a GraphQL reply of the platform", {"| " + V(Bytes, http::kMaxBody) + " after decoding"}},
      {"redirects", {"follows at most " + V(Digits, http::kMaxRedirects)}},
      {"header and trailer lines", {"| " + V(Bytes, http::kMaxHeaderBytes)}},
      {"an HTTP request's silences",
       {"TLS) " + V(TimeMs, http::kConnectTimeoutMs),
        "reply headers " + V(TimeMs, http::kReplyTimeoutMs),
        "; " + V(TimeMs, http::kIdleTimeoutMs) + " without a byte"}},
      {"the quoted body of a refused request", {"| " + V(Bytes, base::kExcerptBytes) + " and"}},
      {"a GraphQL error of the platform",
       {"| " + V(Bytes, base::kExcerptBytes) + " of its message",
        "the first " + V(Digits, gqlclient::kMaxErrorsQuoted) + " errors"}},
      {"the identity provider's replies",
       {"| " + V(Bytes, auth::kMaxReply),
        "(" + V(Time, auth::kDefaultDeviceCodeExpiry) + " without one, at most " +
            V(Time, auth::kMaxDeviceCodeExpiry) + ")",
        "the interval plus " + V(Time, auth::kSlowDownStep) + " for each `slow_down`"}},
      {"platform subscription message",
       {"| " + V(Bytes, gqlclient::SubscriptionOptions{}.read_limit)}},
      {"platform subscription connections",
       {"at most " + V(Once, gqlclient::SubscriptionOptions{}.retry_delay),
        "given up " + V(Time, gqlclient::SubscriptionOptions{}.retry_timeout),
        "lost after " + V(Time, gqlclient::SubscriptionOptions{}.read_timeout)}},
      {"one subscription connection attempt",
       {"| " + V(Time, gqlclient::SubscriptionOptions{}.attempt_timeout)}},
      Rule("the reply of a storage address to an upload"),
      {"a reader's output in `dev`",
       {"whole up to " + V(Bytes, appdev::kMaxCommandOutput),
        "the last " + V(Bytes, appdev::kFailedCommandOutput),
        "at most " + V(Bytes, appdev::kMaxDrain) + " more"}},
      {"terminal output waiting in `dev`",
       {"| " + V(Bytes, appdev::kMaxTerminalQueue),
        V(Time, appdev::kTerminalFlushLimit) + " at the end"}},
      {"one message or log record in `dev`",
       {"| " + V(Bytes, appdev::kMaxTerminalMessage) + ": its first and last " +
        V(Bytes, appdev::kMaxTerminalMessage / 2)}},
      {"what one operation's failures report",
       {"cut at " + V(Bytes, gql::RecoverLimits{}.max_text),
        V(Bytes, gql::RecoverLimits{}.max_stack) + " of stack lines",
        V(Bytes, gql::RecoverLimits{}.max_report) + " in all"}},
      {"log records waiting in `dev`", {"| " + V(Bytes, appdev::kMaxLogQueue)}},
      {"tar long name or extended header", {"| " + V(Bytes, archive::kMaxTarMetadata)}},
      {"files a download remembers", {"| " + V(Count, archive::kMaxRememberedFiles)}},
      {"a line of a table's cell", {"| " + V(Digits, term::Table::kMaxCellWidth) + " columns"}},
      Rule("out of memory outside `dev`"),
      {"app definition (`dev`)",
       {"| " + V(Count, as::kMaxAppDefinitionElements) + " elements",
        "nested " + V(Count, as::kMaxAppDefinitionDepth) + " deep",
        "its JSON " + V(Count, as::kMaxAppDefinitionJSONDepth) + " levels",
        V(Count, as::kMaxAppDefinitionObjectMembers) + " members an object",
        "its values " + V(Bytes, as::AppDefinitionJSONMemory(0)) + " plus " +
            V(Digits, as::AppDefinitionJSONMemory(1) - as::AppDefinitionJSONMemory(0)) +
            " bytes per byte"}},
      {"the warning on an app definition that fails to decode",
       {"| " + V(Bytes, as::kMaxLoggedDefinitionBytes) + " of it: its first and last " +
        V(Bytes, as::kMaxLoggedDefinitionBytes / 2)}},
      {"a line of the app's output in `dev`", {"| " + V(Bytes, appdev::kMaxAppLineLength)}},
  };
  // Only the first two cells of a table row reach Hold, so a value written in a later column is
  // not checked and cannot satisfy a phrase.
  Hold("docs/ARCHITECTURE.md, Limits",
       TableRows(Section(ReadSource("docs/ARCHITECTURE.md"), "## Limits")), rows);
}

}  // namespace
