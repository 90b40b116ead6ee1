// For the executor's test and fuzz target: a small library schema bound by
// hand as a program's generated code binds its own, with fields of every
// shape (nullable and not, lists, an enum, an interface and a union, input
// objects, a failing field) over a few books and authors.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graphql/exec/bindings.h"
#include "graphql/exec/executor.h"
#include "graphql/exec/inputs.h"
#include "graphql/schema.h"

namespace gqlserver::exec_test {

// Query.book and Query.mustBook differ in nullability alone and share a resolver, so one missing
// ID exercises both cases. Argument types used here need a branch in LibraryArg, and fields need
// an entry in the tables of LibrarySchema.
inline constexpr char kSchema[] = R"(
enum Shelf { FICTION POETRY HISTORY }
interface Item { id: ID! }
type Book implements Item {
  id: ID!
  title: String!
  pages: Int
  rating: Float
  shelf: Shelf!
  shelves: [Shelf!]!
  tags: [String!]
  author: Author
}
type Author implements Item { id: ID! name: String! books: [Book!]! }
union Found = Book | Author
input AuthorFilter { name: String! }
input BookFilter { shelf: Shelf, titles: [String!], minPages: Int, author: AuthorFilter }
type Query {
  book(id: ID!): Book
  mustBook(id: ID!): Book!
  books(filter: BookFilter, first: Int): [Book!]!
  many(n: Int!): [Book]
  find(text: String!): [Found]
  fail: String
  echo(shelf: Shelf!, shelves: [Shelf!]): [Shelf!]!
}
type Mutation { addBook(title: String!, shelf: Shelf): Book! }
)";

// The enumerators, kShelfNames and the schema's Shelf values must stay in one order: kHistory is
// 2, and "HISTORY" stands at index 2.
enum class Shelf { kFiction, kPoetry, kHistory };
inline constexpr std::string_view kShelfNames[] = {"FICTION", "POETRY", "HISTORY"};
inline constexpr EnumType kShelfType{"Shelf", kShelfNames};
constexpr const EnumType& EnumTypeOf(Shelf) { return kShelfType; }

// An empty polymorphic base stands for the interface, and another below for the union. Book and
// Author derive from both, so pointers to them convert to either, as Find relies on.
class Item {
 public:
  virtual ~Item() = default;
};
class Found {
 public:
  virtual ~Found() = default;
};

struct Author;
// Member types follow the schema's nullability: plain for a non-null field, optional for a
// nullable one, and a pointer that may be null for the author.
struct Book final : Item, Found {
  std::string ID, Title;
  std::optional<int32_t> Pages;
  std::optional<double> Rating;
  // The member hides the enum of the same name inside the struct, hence the qualified type.
  exec_test::Shelf Shelf = exec_test::Shelf::kFiction;
  std::vector<exec_test::Shelf> Shelves;
  std::optional<std::vector<std::string>> Tags;
  std::shared_ptr<exec_test::Author> Author;
};
struct Author final : Item, Found {
  std::string ID, Name;
  std::vector<std::shared_ptr<Book>> Books;
};

struct AuthorFilter {
  std::string Name;
};
struct BookFilter {
  std::optional<exec_test::Shelf> Shelf;
  std::optional<std::vector<std::string>> Titles;
  std::optional<int32_t> MinPages;
  // Null when the filter sets no condition on the author.
  std::shared_ptr<exec_test::AuthorFilter> Author;
};

inline Decoded<AuthorFilter> ReadAuthorFilter(const Context& ctx, const RawValue& v) {
  using R = AuthorFilter;
  return DecodeInput<R>(ctx, v, "AuthorFilter", {Key<R, &R::Name, UnmarshalString>("name")});
}
inline Decoded<BookFilter> ReadBookFilter(const Context& ctx, const RawValue& v) {
  using R = BookFilter;
  // Each key's reader mirrors its schema type, so [String!] becomes optional, list, string from
  // the outside in. A change to BookFilter in kSchema must be made here and in the struct as well.
  return DecodeInput<R>(
      ctx, v, "BookFilter",
      {
          Key<R, &R::Shelf, UnmarshalOptional<UnmarshalEnum<Shelf>>>("shelf"),
          Key<R, &R::Titles, UnmarshalOptional<UnmarshalList<UnmarshalString>>>("titles"),
          Key<R, &R::MinPages, UnmarshalOptional<UnmarshalInt>>("minPages"),
          Key<R, &R::Author, OptionalRecord<AuthorFilter, ReadAuthorFilter>>("author"),
      });
}

// The resolvers, over a shelf of three books by two authors.
class Library {
 public:
  // The most entries `many` makes; past it the field fails.
  int32_t max_many = 100'000;

  // Ann gets b1 and b2, Bo gets b3. Between them the books leave pages, rating and tags unset
  // somewhere, and Bo's name holds quotes that JSON output must escape.
  Library() {
    auto ann = std::make_shared<struct Author>();
    ann->ID = "a1";
    ann->Name = "Ann";
    auto bo = std::make_shared<struct Author>();
    bo->ID = "a2";
    bo->Name = "Bo \"B\"";
    // AddBook returns the stored pointer, so fields set on the result change the book in books_.
    AddBook("b1", "Odes", 80, Shelf::kPoetry, ann)->Rating = 4.5;
    AddBook("b2", "Wars", 600, Shelf::kHistory, ann)->Tags =
        std::vector<std::string>{"long", "old"};
    AddBook("b3", "Tales", std::nullopt, Shelf::kFiction, bo)->Shelves = {Shelf::kFiction,
                                                                          Shelf::kPoetry};
    authors_ = {ann, bo};
  }
  // Authors and their books refer to each other.
  ~Library() {
    // Book and Author hold each other by shared_ptr. Without this step the cycle would keep them
    // alive after the library is gone.
    for (const auto& a : authors_) a->Books.clear();
  }
  // A copy would share the same authors, and the first of the two to be destroyed would empty
  // their book lists for the other.
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // A book whose shelf is outside the enum, as only a cast can make one.
  void AddMisshelvedBook() { AddBook("b9", "Lost", 1, static_cast<exec_test::Shelf>(7), nullptr); }

  // Links both ways when there is an author, and starts Shelves with the one shelf. The ID is not
  // checked for duplicates; BookByID returns the first match.
  std::shared_ptr<Book> AddBook(std::string id, std::string title, std::optional<int32_t> pages,
                                exec_test::Shelf shelf, std::shared_ptr<struct Author> author) {
    auto b = std::make_shared<Book>();
    b->ID = std::move(id);
    b->Title = std::move(title);
    b->Pages = pages;
    b->Shelf = shelf;
    b->Shelves = {shelf};
    b->Author = author;
    if (author) author->Books.push_back(b);
    books_.push_back(b);
    return b;
  }

  // Both roots are the same object, so a book added by a mutation is found by later queries.
  Library* Query() { return this; }
  Library* Mutation() { return this; }

  base::Expected<std::shared_ptr<Book>> BookByID(const Context&, const std::string& id) {
    for (const auto& b : books_) {
      if (b->ID == id) return b;
    }
    // A missing book is a null pointer and not an error; whether null is allowed depends on the
    // type of the field being answered.
    return std::shared_ptr<Book>();
  }
  base::Expected<std::vector<std::shared_ptr<Book>>> Books(
      const Context&, const std::shared_ptr<BookFilter>& filter,
      const std::optional<int32_t>& first) {
    std::vector<std::shared_ptr<Book>> out;
    for (const auto& b : books_) {
      // The limit counts matches, not books looked at: with first 1 and minPages 100, b1 is
      // skipped, b2 is taken, and the loop ends at b3. Zero or a negative limit gives an empty
      // list.
      if (first && static_cast<int32_t>(out.size()) >= *first) break;
      if (filter && !Matches(*filter, *b)) continue;
      out.push_back(b);
    }
    return out;
  }
  base::Expected<std::optional<std::vector<std::shared_ptr<Book>>>> Many(const Context&,
                                                                         const int32_t& n) {
    if (n > max_many) return base::Fail("at most " + std::to_string(max_many) + " books");
    std::vector<std::shared_ptr<Book>> out;
    // Every seventh entry is null: n = 7 gives b1, b2, b3, b1, b2, b3, null. The index relies on
    // the three books made by the constructor, which are not removed.
    for (int32_t i = 0; i < n; ++i) out.push_back(i % 7 == 6 ? nullptr : books_[i % 3]);
    return out;
  }
  base::Expected<std::optional<std::vector<std::shared_ptr<Found>>>> Find(const Context&,
                                                                          const std::string& text) {
    std::vector<std::shared_ptr<Found>> out;
    // Books come before authors in the result. The match is a case-sensitive substring, so an
    // empty text finds everything.
    for (const auto& b : books_) {
      if (b->Title.find(text) != std::string::npos) out.push_back(b);
    }
    for (const auto& a : authors_) {
      if (a->Name.find(text) != std::string::npos) out.push_back(a);
    }
    // No match answers null, not an empty list.
    if (out.empty()) return std::nullopt;
    return out;
  }
  base::Expected<std::optional<std::string>> Fail(const Context&) {
    return base::Fail("the shelf is empty");
  }
  base::Expected<std::vector<exec_test::Shelf>> Echo(
      const Context&, const exec_test::Shelf& shelf,
      const std::optional<std::vector<exec_test::Shelf>>& shelves) {
    // The single shelf comes first and duplicates stay: POETRY with [FICTION, POETRY] gives
    // POETRY, FICTION, POETRY.
    std::vector<exec_test::Shelf> out = {shelf};
    if (shelves) out.insert(out.end(), shelves->begin(), shelves->end());
    return out;
  }
  base::Expected<std::shared_ptr<Book>> AddBookOp(const Context&, const std::string& title,
                                                  const std::optional<exec_test::Shelf>& shelf) {
    // The ID comes from the count before the insertion, so the first book added to a fresh library
    // is "b4".
    return AddBook("b" + std::to_string(books_.size() + 1), title, std::nullopt,
                   shelf.value_or(exec_test::Shelf::kFiction), nullptr);
  }

 private:
  // Conditions that are set must all hold, and an unset one lets the book pass.
  static bool Matches(const BookFilter& f, const Book& b) {
    if (f.Shelf && *f.Shelf != b.Shelf) return false;
    // A list that is given but empty matches no book.
    if (f.Titles && std::find(f.Titles->begin(), f.Titles->end(), b.Title) == f.Titles->end()) {
      return false;
    }
    // An unknown page count is taken as 0, so b3 passes minPages 0 and fails minPages 1.
    if (f.MinPages && b.Pages.value_or(0) < *f.MinPages) return false;
    if (f.Author && (!b.Author || b.Author->Name != f.Author->Name)) return false;
    return true;
  }

  std::vector<std::shared_ptr<Book>> books_;
  std::vector<std::shared_ptr<struct Author>> authors_;
};

// Picks the argument's C++ type and reader by the spelled schema type. The type must agree with
// the resolver's parameter: "Int" gives the optional that Books takes for first, and "Int!" the
// plain int32_t that Many takes for n.
inline std::optional<ArgDef> LibraryArg(std::string_view name, const Type& t) {
  using S = exec_test::Shelf;
  const std::string spelled = t.String();
  if (spelled == "ID!") return Arg<std::string, UnmarshalID>(name);
  if (spelled == "String!") return Arg<std::string, UnmarshalString>(name);
  if (spelled == "Int") return Arg<std::optional<int32_t>, UnmarshalOptional<UnmarshalInt>>(name);
  if (spelled == "Int!") return Arg<int32_t, UnmarshalInt>(name);
  if (spelled == "Shelf!") return Arg<S, UnmarshalEnum<S>>(name);
  if (spelled == "Shelf") return Arg<std::optional<S>, UnmarshalOptional<UnmarshalEnum<S>>>(name);
  if (spelled == "[Shelf!]") {
    return Arg<std::optional<std::vector<S>>, UnmarshalOptional<UnmarshalList<UnmarshalEnum<S>>>>(
        name);
  }
  if (spelled == "BookFilter") {
    return Arg<std::shared_ptr<BookFilter>, OptionalRecord<BookFilter, ReadBookFilter>>(name);
  }
  // The spelling has no reader in the list above.
  return std::nullopt;
}

// The executable schema over `library`, which it keeps.
inline std::shared_ptr<BoundSchema> LibrarySchema(std::shared_ptr<Library> library) {
  auto schema = LoadSchema(std::vector<Source>{{"library.graphqls", kSchema}});
  if (!schema) Fatal("the library schema does not load: " + schema.error().Text());
  // Static, so the table is built on the first call and shared by later ones; it holds member
  // pointers and names, nothing of a particular library.
  static const std::vector<MemberBinding> members = {
      Member<Book, &Book::ID>("Book.id"),
      Member<Book, &Book::Title>("Book.title"),
      Member<Book, &Book::Pages>("Book.pages"),
      Member<Book, &Book::Rating>("Book.rating"),
      Member<Book, &Book::Shelf>("Book.shelf"),
      Member<Book, &Book::Shelves>("Book.shelves"),
      Member<Book, &Book::Tags>("Book.tags"),
      Member<Book, &Book::Author>("Book.author"),
      Member<struct Author, &Author::ID>("Author.id"),
      Member<struct Author, &Author::Name>("Author.name"),
      Member<struct Author, &Author::Books>("Author.books"),
  };
  using L = Library;
  // An entry pairs the method that yields the root object with the one called on it for the field.
  static const std::vector<RootBinding> roots = {
      Resolves<&L::Query, &L::BookByID>("Query.book"),
      Resolves<&L::Query, &L::BookByID>("Query.mustBook"),
      Resolves<&L::Query, &L::Books>("Query.books"),
      Resolves<&L::Query, &L::Many>("Query.many"),
      Resolves<&L::Query, &L::Find>("Query.find"),
      Resolves<&L::Query, &L::Fail>("Query.fail"),
      Resolves<&L::Query, &L::Echo>("Query.echo"),
      Resolves<&L::Mutation, &L::AddBookOp>("Mutation.addBook"),
  };
  BindHooks hooks;
  hooks.arg = &LibraryArg;
  // No field in kSchema carries a directive, so there is nothing to report here.
  hooks.directive = [](const FieldDefinition&) { return std::pair<int, std::string_view>(0, ""); };
  auto bindings = Bindings::Bind(*schema, members, roots, hooks);
  if (!bindings) Fatal("the library schema does not bind: " + bindings.error().text());
  BoundSchemaConfig config;
  config.bindings = std::move(*bindings);
  // The schema takes over this pointer; a caller that wants to change the library later must keep
  // a copy of its own.
  config.resolvers = std::move(library);
  return std::make_shared<BoundSchema>(std::move(config));
}

}  // namespace gqlserver::exec_test
