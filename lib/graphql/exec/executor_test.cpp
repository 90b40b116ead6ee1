// The typed executor on a small schema of its own (test_schema.h), through
// the server library as a transport runs it: each case a document, its
// variables and the exact response.
#include "graphql/exec/executor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "graphql/exec/test_schema.h"
#include "graphql/internal/pool.h"
#include "graphql/server.h"

namespace gqlserver {
namespace {

using exec_test::Library;
using exec_test::LibrarySchema;

// A fixture is built afresh for each test, so a change to library_, such as a lower max_many, does
// not reach the next test. Within one test the schema and the server are made by the first Run and
// shared by all later ones.
class LibraryTest : public testing::Test {
 protected:
  // The responses of one request, as JSON texts.
  std::vector<std::string> Run(const std::string& query, const std::string& variables = "",
                               StartOptions start = {}) {
    // Built on first use, which lets a test set up library_ before the schema receives it.
    if (!schema_) schema_ = LibrarySchema(library_);
    if (!server_) server_ = std::make_unique<Server>(*schema_, ServerOptions{.pool = &pool_});
    RawParams params;
    params.query = query;
    // An empty text means that the request carries no variables at all, not an empty object.
    if (!variables.empty()) params.variables = *RawValueFromJSON(variables);
    Started s = server_->Start(std::move(params), start);
    // A request refused at the start has no stream. Its failure is returned as the one response,
    // so refused and executed requests are compared in the same way.
    if (s.failure) return {WriteResponse(*s.failure)};
    // The stream is read until it gives nothing. A query or mutation handler answers once and then
    // returns nullopt, so such a request leaves one entry here.
    std::vector<std::string> out;
    while (auto r = s.stream->Next({})) out.push_back(WriteResponse(*r));
    return out;
  }
  // For requests that answer once. With any other number it returns a text such as "responses: 2",
  // which equals no expected JSON, so the comparison fails and shows the count.
  std::string One(const std::string& query, const std::string& variables = "") {
    std::vector<std::string> r = Run(query, variables);
    return r.size() == 1 ? r[0] : "responses: " + std::to_string(r.size());
  }

  // `want` is compared as text, so key order and spacing count as well as the values. `variables`
  // is a JSON object, or "" for none.
  struct Case {
    const char* name;
    const char* query;
    const char* variables;
    const char* want;
  };
  // The cases run in order on the same library and server. EXPECT_EQ lets the rest run after a
  // mismatch, and the name tells which case failed.
  void RunTable(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(One(c.query, c.variables), c.want) << c.name;
  }

  std::shared_ptr<Library> library_ = std::make_shared<Library>();
  // Declared before server_, which holds its address: members are destroyed in reverse order, so
  // the pool outlives the server.
  WorkerPool pool_{2};
  std::shared_ptr<BoundSchema> schema_;
  std::unique_ptr<Server> server_;
};

// Covers reading and writing only; none of these documents produces an error. In many(n: 8) the
// ids repeat b1, b2, b3, but entry 6, counted from 0, is null and entry 7 is b2 again, which shows
// that a null entry neither ends nor shortens the list.
TEST_F(LibraryTest, FieldsOfEveryShape) {
  const std::vector<Case> cases = {
      {"scalars, nullable and not",
       R"({ book(id: "b1") { id title pages rating shelf shelves tags } })", "",
       R"({"data":{"book":{"id":"b1","title":"Odes","pages":80,"rating":4.5,"shelf":"POETRY",)"
       R"("shelves":["POETRY"],"tags":null}}})"},
      {"missing nullable values are null",
       R"({ book(id: "b3") { pages rating tags author { name } } })", "",
       R"({"data":{"book":{"pages":null,"rating":null,"tags":null,"author":{"name":"Bo \"B\""}}}})"},
      {"a missing nullable record is null", R"({ book(id: "zz") { id } })", "",
       R"({"data":{"book":null}})"},
      {"lists of records, nested", R"({ books { title author { books { title } } } })", "",
       R"({"data":{"books":[{"title":"Odes","author":{"books":[{"title":"Odes"},{"title":"Wars"}]}},)"
       R"({"title":"Wars","author":{"books":[{"title":"Odes"},{"title":"Wars"}]}},)"
       R"({"title":"Tales","author":{"books":[{"title":"Tales"}]}}]}})"},
      {"a list of a nullable entry keeps its nulls", R"({ many(n: 8) { id } })", "",
       R"({"data":{"many":[{"id":"b1"},{"id":"b2"},{"id":"b3"},{"id":"b1"},{"id":"b2"},)"
       R"({"id":"b3"},null,{"id":"b2"}]}})"},
      {"a union by the record's type",
       R"({ find(text: "a") { __typename ... on Book { title } ... on Author { name } } })", "",
       R"({"data":{"find":[{"__typename":"Book","title":"Wars"},{"__typename":"Book","title":"Tales"}]}})"},
      {"an interface's field through a fragment", R"({ find(text: "Ann") { ... on Item { id } } })",
       "", R"({"data":{"find":[{"id":"a1"}]}})"},
      {"no match is a null list", R"({ find(text: "?") { __typename } })", "",
       R"({"data":{"find":null}})"},
      {"aliases keep their order", R"({ b: book(id: "b2") { t: title i: id t2: title } })", "",
       R"({"data":{"b":{"t":"Wars","i":"b2","t2":"Wars"}}})"},
  };
  RunTable(cases);
}

// Enums and input objects arrive both as literals and as variables, since the two take different
// ways into a decoder. A single value given for a list is read as a list of one: "HISTORY" for $l
// is echoed as one entry. The refused CLAM request has no "data" key, because it never began to
// execute.
TEST_F(LibraryTest, EnumsAndInputs) {
  const std::vector<Case> cases = {
      {"enum literals in and out", R"({ echo(shelf: HISTORY, shelves: [FICTION, POETRY]) })", "",
       R"({"data":{"echo":["HISTORY","FICTION","POETRY"]}})"},
      {"enum variables, a single value as a list",
       R"(query($s: Shelf!, $l: [Shelf!]) { echo(shelf: $s, shelves: $l) })",
       R"({"s":"POETRY","l":"HISTORY"})", R"({"data":{"echo":["POETRY","HISTORY"]}})"},
      {"a variable outside the enum is refused before anything runs",
       R"(query($s: Shelf!) { echo(shelf: $s) })", R"({"s":"CLAM"})",
       R"({"errors":[{"message":"Variable \"$s\" got invalid value \"CLAM\"; Value \"CLAM\" does not exist in \"Shelf\" enum.","locations":[{"line":1,"column":7}]}]})"},
      {"an input object by its keys, nested",
       R"({ books(filter: {shelf: HISTORY, minPages: 100, author: {name: "Ann"}}) { id } })", "",
       R"({"data":{"books":[{"id":"b2"}]}})"},
      {"an input object from variables, a list of one",
       R"(query($f: BookFilter) { books(filter: $f, first: 5) { id } })",
       R"({"f":{"titles":"Tales"}})", R"({"data":{"books":[{"id":"b3"}]}})"},
      {"a null input object is no filter", R"({ books(filter: null, first: 2) { id } })", "",
       R"({"data":{"books":[{"id":"b1"},{"id":"b2"}]}})"},
      {"a mutation with an omitted enum argument",
       R"(mutation { addBook(title: "New") { id shelf } })", "",
       R"({"data":{"addBook":{"id":"b4","shelf":"FICTION"}}})"},
  };
  RunTable(cases);
}

TEST_F(LibraryTest, ErrorsAndNulls) {
  // Makes many(n: 4) fail, while the other two cases do not depend on it.
  library_->max_many = 3;
  // How far a null spreads depends on the field's type. `fail` is nullable, so only it becomes
  // null and `book` beside it is still answered; `mustBook` is a non-null root field, so the whole
  // data is null.
  const std::vector<Case> cases = {
      {"a resolver's error nulls its nullable field", R"({ fail book(id: "b1") { id } })", "",
       R"({"errors":[{"message":"the shelf is empty","path":["fail"]}],"data":{"fail":null,"book":{"id":"b1"}}})"},
      {"a missing non-null result nulls the data", R"({ mustBook(id: "zz") { id } })", "",
       R"({"errors":[{"message":"the requested element is null which the schema does not allow","path":["mustBook"]}],"data":null})"},
      {"a failing list field", R"({ many(n: 4) { id } })", "",
       R"({"errors":[{"message":"at most 3 books","path":["many"]}],"data":{"many":null}})"},
  };
  RunTable(cases);
}

// A value outside the enum (made by a cast) is a field error; its non-null
// field makes the nearest nullable parent null.
TEST_F(LibraryTest, EnumValueOutsideTheEnumIsAFieldError) {
  library_->AddMisshelvedBook();
  EXPECT_EQ(One(R"({ book(id: "b9") { title shelf } })"),
            R"({"errors":[{"message":"Shelf cannot represent value 7","path":["book","shelf"]}],)"
            R"("data":{"book":null}})");
  // In a list the path also carries the entry's index, here 0, and the null passes from the entry
  // through the list up to the book.
  EXPECT_EQ(
      One(R"({ book(id: "b9") { shelves } })"),
      R"({"errors":[{"message":"Shelf cannot represent value 7","path":["book","shelves",0]}],)"
      R"("data":{"book":null}})");
}

// The answer limit stops the writing of a long list near the limit.
TEST_F(LibraryTest, AnswerLimit) {
  StartOptions start;
  // 65536 bytes. Even if every entry were null, at 5 bytes with its comma, 100000 of them would
  // take about 500000, so the first request must pass the limit.
  start.max_response_bytes = 64 * 1024;
  // The partly written data is dropped: the answer holds the error alone, with no "data" key.
  EXPECT_EQ(Run("{ many(n: 100000) { id title } }", "", start),
            std::vector<std::string>{R"({"errors":[{"message":"response too large"}]})"});
  // The same server and limit still answer a small request. Only the first 17 characters are
  // compared, just enough to see that the list was begun.
  EXPECT_EQ(Run("{ many(n: 10) { id } }", "", start).at(0).substr(0, 17), R"({"data":{"many":[)");
}

}  // namespace
}  // namespace gqlserver
