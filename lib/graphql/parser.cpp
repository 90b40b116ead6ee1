/*
 * Turns GraphQL source text into syntax trees by recursive descent with one token of lookahead.
 * The functions at the end set up a Parser, call Start to load the first token and then run one of
 * its public parse methods. A parse method looks at tok_, consumes what belongs to its construct
 * and leaves tok_ on the token after it. A failure is stored in error_ and passed up as false or
 * null, until the outer function takes the error. Nodes live in the arena, and lists are gathered
 * on the parser's stacks before being copied there.
 */
#include "graphql/parser.h"

#include <string>
#include <vector>

#include "base/format.h"
#include "graphql/internal/lexer.h"

namespace gqlserver {

namespace {

// A stack of items under construction; nested lists share it by marks.
template <typename T>
struct Stack {
  std::vector<T> items;
  size_t Mark() const { return items.size(); }
  // Moves the items from `mark` on into the arena and leaves those below for the enclosing list.
  // If an outer list has 2 items and an inner one adds 3, the inner Finish(2) copies 3 and shrinks
  // the stack back to 2. Inner lists must be finished before outer ones.
  std::span<T> Finish(Arena* arena, size_t mark) {
    auto out = arena->Copy(std::span<const T>(items.data() + mark, items.size() - mark));
    items.resize(mark);
    return out;
  }
};

// Leaves `kind` alone for other words. "schema" and "directive" are absent because they do not
// start a Definition.
bool DefinitionKeyword(std::string_view word, DefinitionKind* kind) {
  static constexpr std::pair<std::string_view, DefinitionKind> kWords[] = {
      {"scalar", DefinitionKind::kScalar},       {"type", DefinitionKind::kObject},
      {"interface", DefinitionKind::kInterface}, {"union", DefinitionKind::kUnion},
      {"enum", DefinitionKind::kEnum},           {"input", DefinitionKind::kInputObject}};
  for (const auto& [w, k] : kWords) {
    if (w == word) {
      *kind = k;
      return true;
    }
  }
  return false;
}

// Returns a value-initialized result from the enclosing method: false for bool, null for pointers.
// The loop makes it a single statement, so it can follow an `if` without braces.
#define TRY(expr)           \
  do {                      \
    if (!(expr)) return {}; \
  } while (0)

// Reads one source from start to end. After a failure its stacks and depth are not restored, so
// nothing more may be parsed with it.
class Parser {
 public:
  Parser(const Source* source, Arena* arena, const ParseOptions& options)
      : lexer_(source, arena), arena_(arena), options_(options) {}

  // Must come before any parse method, since they all expect tok_ to hold the next token.
  bool Start() { return Advance(); }

  bool ParseExecutableDocument(QueryDocument* doc);
  bool ParseSchemaDocument(SchemaDocument* doc);
  Value* ParseValueLiteral(bool is_const);
  bool AtEnd() const { return tok_.kind == TokenKind::kEndOfFile; }
  bool ExpectEnd() {
    if (AtEnd()) return true;
    return Unexpected();
  }

  // Moves the error out, so call it once and only after a failure.
  GraphQLError TakeError() { return std::move(error_); }

 private:
  // Replaces tok_ by the next token; whatever is needed of the old one must be saved first. The
  // token limit is checked here, so an oversized document stops at the token that passes it rather
  // than after a full parse.
  bool Advance() {
    if (!lexer_.Next(&tok_)) {
      error_ = GraphQLError::At(lexer_.error_pos(), "Syntax Error: " + lexer_.error(), "syntax");
      return false;
    }
    if (lexer_.token_count() > options_.max_tokens) {
      return Fail(tok_.pos, base::Format("Document contains more than %d tokens. Parsing aborted.",
                                         static_cast<long long>(options_.max_tokens)));
    }
    return true;
  }

  // The result is false in every case, so that callers can report and return in one statement.
  bool Fail(Position pos, std::string message) {
    error_ = GraphQLError::At(pos, "Syntax Error: " + message, "syntax");
    return false;
  }

  // Names and numbers are shown with their text, strings by their kind only.
  std::string Describe(const Token& tok) const {
    switch (tok.kind) {
      case TokenKind::kName:
      case TokenKind::kInt:
      case TokenKind::kFloat:
        return base::Format("%s \"%s\"", TokenKindText(tok.kind), tok.value);
      case TokenKind::kString:
      case TokenKind::kBlockString:
        return std::string(TokenKindText(tok.kind));
      default:
        return std::string(TokenKindText(tok.kind));
    }
  }

  bool Unexpected() { return Fail(tok_.pos, base::Format("Unexpected %s.", Describe(tok_))); }

  bool Peek(TokenKind kind) const { return tok_.kind == kind; }
  // Keywords reach the parser as ordinary names, which is why a field may be called "type" or
  // "query". A string with the same text does not match.
  bool PeekKeyword(std::string_view word) const {
    return tok_.kind == TokenKind::kName && tok_.value == word;
  }

  bool Expect(TokenKind kind) {
    if (tok_.kind != kind) {
      return Fail(tok_.pos,
                  base::Format("Expected %s, found %s.", TokenKindText(kind), Describe(tok_)));
    }
    return Advance();
  }
  // Skips the token when it is of `kind`.
  bool Skip(TokenKind kind, bool* skipped) {
    *skipped = tok_.kind == kind;
    // False means that reading the next token failed. Whether the token was there is told by
    // `skipped` alone.
    return !*skipped || Advance();
  }
  bool ExpectKeyword(std::string_view word) {
    if (!PeekKeyword(word)) {
      return Fail(tok_.pos, base::Format("Expected \"%s\", found %s.", word, Describe(tok_)));
    }
    return Advance();
  }
  bool ParseName(std::string_view* out, Position* pos = nullptr) {
    if (tok_.kind != TokenKind::kName) {
      return Fail(tok_.pos, base::Format("Expected Name, found %s.", Describe(tok_)));
    }
    *out = tok_.value;
    // Taken before Advance, which overwrites tok_.
    if (pos) *pos = tok_.pos;
    return Advance();
  }

  // Limits the recursion. Selection sets, list and object values and list types share one counter,
  // so max_depth levels pass and one more fails, whatever their mix. Each successful construct
  // calls Leave; on failure the parse ends and the count no longer matters.
  bool Enter(Position pos) {
    if (++depth_ > options_.max_depth) {
      return Fail(pos, base::Format("Document nests deeper than %d levels.", options_.max_depth));
    }
    return true;
  }
  void Leave() { --depth_; }

  // Executable definitions
  OperationDefinition* ParseOperationDefinition();
  FragmentDefinition* ParseFragmentDefinition();
  bool ParseVariableDefinitions(std::span<VariableDefinition>* out);
  bool ParseSelectionSet(SelectionSet* out);
  Selection* ParseSelection();
  bool ParseArguments(bool is_const, std::span<const Argument>* out);
  bool ParseDirectives(bool is_const, DirectiveList* out);
  const Type* ParseTypeReference();
  bool ParseOperationType(Operation* out);

  // Schema language
  bool ParseTypeSystemDefinition(SchemaDocument* doc);
  bool ParseTypeSystemExtension(SchemaDocument* doc);
  bool ParseDescription(std::string_view* out);
  bool ParseImplements(std::span<const std::string_view>* out);
  bool ParseFieldsDefinition(List<FieldDefinition>* out);
  bool ParseArgumentDefs(TokenKind open, TokenKind close, List<InputValueDefinition>* out);
  InputValueDefinition* ParseInputValueDef();
  bool ParseUnionMembers(std::span<const std::string_view>* out);
  bool ParseEnumValues(List<EnumValueDefinition>* out);
  bool ParseOperationTypes(std::span<const OperationTypeDefinition>* out);
  bool ParseTypeDefinitionBody(Definition* def, bool extension);
  DirectiveDefinition* ParseDirectiveDefinition(std::string_view description, Position pos);

  Lexer lexer_;
  Token tok_;
  Arena* arena_;
  ParseOptions options_;
  int depth_ = 0;
  GraphQLError error_;
  std::string_view last_name_;  // of the last schema-language definition parsed

  // Shared by the lists of all node types, hence the untyped pointers; FinishNodes restores the
  // type.
  Stack<void*> nodes_;
  Stack<Argument> arguments_;
  Stack<Directive> directives_;
  Stack<ObjectField> object_fields_;
  Stack<VariableDefinition> variables_;
  Stack<std::string_view> names_;
  Stack<OperationTypeDefinition> operation_types_;
  Stack<DirectiveLocation> locations_;

  template <typename T>
  List<T> FinishNodes(size_t mark) {
    // All items from `mark` on must have been pushed as exactly T*, since the cast back from void*
    // does not adjust pointers.
    auto raw = nodes_.Finish(arena_, mark);
    return List<T>(reinterpret_cast<T* const*>(raw.data()), raw.size());
  }
};

// Used for the keyword of an operation and for the keys of a schema definition. On other words
// `out` keeps its value.
bool Parser::ParseOperationType(Operation* out) {
  if (PeekKeyword("query")) {
    *out = Operation::kQuery;
  } else if (PeekKeyword("mutation")) {
    *out = Operation::kMutation;
  } else if (PeekKeyword("subscription")) {
    *out = Operation::kSubscription;
  } else {
    return Unexpected();
  }
  return Advance();
}

bool IsTypeSystemKeyword(std::string_view word) {
  return word == "schema" || word == "scalar" || word == "type" || word == "interface" ||
         word == "union" || word == "enum" || word == "input" || word == "directive";
}

bool Parser::ParseExecutableDocument(QueryDocument* doc) {
  SchemaDocument foreign;  // schema-language definitions, kept only for their names
  // Runs at least once, so a document without any definition fails on its end-of-file token.
  do {
    if (Peek(TokenKind::kBraceL)) {
      auto* op = ParseOperationDefinition();
      TRY(op);
      doc->operations.push_back(op);
    } else if (tok_.kind == TokenKind::kName &&
               (tok_.value == "query" || tok_.value == "mutation" ||
                tok_.value == "subscription")) {
      // A query, mutation or subscription keyword is left unread, as ParseOperationDefinition
      // reads it itself.
      auto* op = ParseOperationDefinition();
      TRY(op);
      doc->operations.push_back(op);
    } else if (PeekKeyword("fragment")) {
      auto* frag = ParseFragmentDefinition();
      TRY(frag);
      doc->fragments.push_back(frag);
    } else if ((tok_.kind == TokenKind::kName &&
                (IsTypeSystemKeyword(tok_.value) || tok_.value == "extend")) ||
               Peek(TokenKind::kString) || Peek(TokenKind::kBlockString)) {
      // Schema definitions are accepted by the grammar here, strings included because a
      // description may come first. Only their name and position enter the document, so that a
      // later step can name them in an error.
      Position pos = tok_.pos;
      TRY(PeekKeyword("extend") ? ParseTypeSystemExtension(&foreign)
                                : ParseTypeSystemDefinition(&foreign));
      std::string_view name = last_name_;
      doc->type_system_definitions.push_back({name, pos});
    } else {
      return Unexpected();
    }
  } while (!AtEnd());
  return true;
}

OperationDefinition* Parser::ParseOperationDefinition() {
  auto* op = arena_->New<OperationDefinition>();
  op->pos = tok_.pos;
  // The short form "{ ... }" has no keyword, name, variables or directives; the operation type
  // keeps its default.
  if (Peek(TokenKind::kBraceL)) {
    TRY(ParseSelectionSet(&op->selection_set));
    return op;
  }
  TRY(ParseOperationType(&op->operation));
  if (Peek(TokenKind::kName)) TRY(ParseName(&op->name));
  TRY(ParseVariableDefinitions(&op->variable_definitions));
  TRY(ParseDirectives(false, &op->directives));
  TRY(ParseSelectionSet(&op->selection_set));
  return op;
}

// The list may be missing, but "()" fails because at least one "$" is expected.
bool Parser::ParseVariableDefinitions(std::span<VariableDefinition>* out) {
  if (!Peek(TokenKind::kParenL)) return true;
  TRY(Advance());
  size_t mark = variables_.Mark();
  do {
    VariableDefinition var;
    var.pos = tok_.pos;
    TRY(Expect(TokenKind::kDollar));
    TRY(ParseName(&var.name));
    TRY(Expect(TokenKind::kColon));
    var.type = ParseTypeReference();
    TRY(var.type);
    if (Peek(TokenKind::kEquals)) {
      TRY(Advance());
      // Parsed as a constant: a default value cannot refer to another variable.
      var.default_value = ParseValueLiteral(true);
      TRY(var.default_value);
    }
    TRY(ParseDirectives(true, &var.directives));
    variables_.items.push_back(var);
  } while (!Peek(TokenKind::kParenR));
  TRY(Advance());
  *out = variables_.Finish(arena_, mark);
  return true;
}

FragmentDefinition* Parser::ParseFragmentDefinition() {
  auto* frag = arena_->New<FragmentDefinition>();
  frag->pos = tok_.pos;
  TRY(ExpectKeyword("fragment"));
  // "on" is no valid fragment name, because "... on" starts an inline fragment.
  if (PeekKeyword("on")) {
    TRY(Unexpected());
  }
  TRY(ParseName(&frag->name));
  TRY(ExpectKeyword("on"));
  TRY(ParseName(&frag->type_condition));
  TRY(ParseDirectives(false, &frag->directives));
  TRY(ParseSelectionSet(&frag->selection_set));
  return frag;
}

bool Parser::ParseSelectionSet(SelectionSet* out) {
  // Saved for the depth error, as Expect moves on to the first selection.
  Position pos = tok_.pos;
  TRY(Expect(TokenKind::kBraceL));
  TRY(Enter(pos));
  size_t mark = nodes_.Mark();
  // An empty "{}" is refused: ParseSelection finds the closing brace where it expects a name.
  do {
    Selection* sel = ParseSelection();
    TRY(sel);
    // Pushed as Selection*, the type FinishNodes<Selection> casts back to, and not as the concrete
    // field or fragment.
    nodes_.items.push_back(sel);
  } while (!Peek(TokenKind::kBraceR));
  TRY(Advance());
  Leave();
  *out = FinishNodes<Selection>(mark);
  return true;
}

Selection* Parser::ParseSelection() {
  Position pos = tok_.pos;
  if (Peek(TokenKind::kSpread)) {
    TRY(Advance());
    // After "..." a name other than "on" is a fragment spread. With "on T", a directive or "{" it
    // is an inline fragment, whose type condition stays empty unless given.
    if (Peek(TokenKind::kName) && tok_.value != "on") {
      auto* spread = arena_->New<FragmentSpread>();
      spread->kind = SelectionKind::kFragmentSpread;
      spread->pos = pos;
      TRY(ParseName(&spread->name));
      TRY(ParseDirectives(false, &spread->directives));
      return spread;
    }
    auto* inline_fragment = arena_->New<InlineFragment>();
    inline_fragment->kind = SelectionKind::kInlineFragment;
    inline_fragment->pos = pos;
    if (PeekKeyword("on")) {
      TRY(Advance());
      TRY(ParseName(&inline_fragment->type_condition));
    }
    TRY(ParseDirectives(false, &inline_fragment->directives));
    TRY(ParseSelectionSet(&inline_fragment->selection_set));
    return inline_fragment;
  }
  auto* field = arena_->New<Field>();
  field->kind = SelectionKind::kField;
  field->pos = pos;
  std::string_view name;
  TRY(ParseName(&name));
  // Only the token after the first name tells whether it was an alias: "a: b" gives alias a and
  // name b. Without a colon both are set to the name, so the alias is the response key in either
  // case.
  if (Peek(TokenKind::kColon)) {
    TRY(Advance());
    field->alias = name;
    TRY(ParseName(&field->name));
  } else {
    field->alias = name;
    field->name = name;
  }
  TRY(ParseArguments(false, &field->arguments));
  TRY(ParseDirectives(false, &field->directives));
  // Leaf fields have no selection set. Whether one is needed depends on the schema, which the
  // parser does not know.
  if (Peek(TokenKind::kBraceL)) TRY(ParseSelectionSet(&field->selection_set));
  return field;
}

// As with variable definitions, parentheses may be left out but not be empty. Arguments of the
// same name are all kept, with no check here.
bool Parser::ParseArguments(bool is_const, std::span<const Argument>* out) {
  if (!Peek(TokenKind::kParenL)) return true;
  TRY(Advance());
  size_t mark = arguments_.Mark();
  do {
    Argument arg;
    TRY(ParseName(&arg.name, &arg.pos));
    TRY(Expect(TokenKind::kColon));
    arg.value = ParseValueLiteral(is_const);
    TRY(arg.value);
    arguments_.items.push_back(arg);
  } while (!Peek(TokenKind::kParenR));
  TRY(Advance());
  *out = arguments_.Finish(arena_, mark);
  return true;
}

bool Parser::ParseDirectives(bool is_const, DirectiveList* out) {
  if (!Peek(TokenKind::kAt)) return true;
  size_t mark = directives_.Mark();
  // No token closes the list; it ends at the first token that is not "@". Repeated directives are
  // kept in order.
  while (Peek(TokenKind::kAt)) {
    Directive dir;
    dir.pos = tok_.pos;
    TRY(Advance());
    TRY(ParseName(&dir.name));
    TRY(ParseArguments(is_const, &dir.arguments));
    directives_.items.push_back(dir);
  }
  *out = directives_.Finish(arena_, mark);
  return true;
}

// Parses one value of any kind. With `is_const` variables are refused at every depth, since the
// flag is passed on to list items and object fields.
Value* Parser::ParseValueLiteral(bool is_const) {
  auto* value = arena_->New<Value>();
  value->pos = tok_.pos;
  // Copied before Advance replaces tok_. For scalars and enum values this is the value's text;
  // lists and objects clear it again.
  value->raw = tok_.value;
  switch (tok_.kind) {
    case TokenKind::kBracketL: {
      value->kind = ValueKind::kList;
      TRY(Enter(tok_.pos));
      TRY(Advance());
      size_t mark = nodes_.Mark();
      // Unlike selection sets and arguments, a list may be empty. If the bracket is never closed,
      // the end-of-file token is refused as an item.
      while (!Peek(TokenKind::kBracketR)) {
        Value* item = ParseValueLiteral(is_const);
        TRY(item);
        nodes_.items.push_back(item);
      }
      TRY(Advance());
      Leave();
      value->list = FinishNodes<Value>(mark);
      value->raw = {};
      return value;
    }
    case TokenKind::kBraceL: {
      value->kind = ValueKind::kObject;
      TRY(Enter(tok_.pos));
      TRY(Advance());
      size_t mark = object_fields_.Mark();
      // An empty object is valid too. Fields with the same name are all kept, in source order.
      while (!Peek(TokenKind::kBraceR)) {
        ObjectField field;
        TRY(ParseName(&field.name, &field.pos));
        TRY(Expect(TokenKind::kColon));
        field.value = ParseValueLiteral(is_const);
        TRY(field.value);
        object_fields_.items.push_back(field);
      }
      TRY(Advance());
      Leave();
      value->fields = object_fields_.Finish(arena_, mark);
      value->raw = {};
      return value;
    }
    case TokenKind::kInt:
      value->kind = ValueKind::kInt;
      TRY(Advance());
      return value;
    case TokenKind::kFloat:
      value->kind = ValueKind::kFloat;
      TRY(Advance());
      return value;
    case TokenKind::kString:
      value->kind = ValueKind::kString;
      TRY(Advance());
      return value;
    case TokenKind::kBlockString:
      value->kind = ValueKind::kBlockString;
      TRY(Advance());
      return value;
    case TokenKind::kName:
      // true, false and null are ordinary names to the lexer; any other name in value position is
      // an enum value.
      if (tok_.value == "true" || tok_.value == "false") {
        value->kind = ValueKind::kBoolean;
      } else if (tok_.value == "null") {
        value->kind = ValueKind::kNull;
      } else {
        value->kind = ValueKind::kEnum;
      }
      TRY(Advance());
      return value;
    case TokenKind::kDollar:
      if (!is_const) {
        TRY(Advance());
        value->kind = ValueKind::kVariable;
        // Stores the variable's name without the dollar sign in place of the token text set above.
        TRY(ParseName(&value->raw));
        return value;
      }
      {
        // "$x" where a constant is required.
        Position dollar = tok_.pos;
        // Reads on to the name to quote it in the message, while the error keeps the position of
        // the dollar sign.
        TRY(Advance());
        if (!Peek(TokenKind::kName)) TRY(Unexpected());
        Fail(dollar, base::Format("Unexpected variable \"$%s\" in constant value.", tok_.value));
        return nullptr;
      }
    default:
      TRY(Unexpected());
      return nullptr;
  }
}

// Builds the type from the inside out. For "[Int!]!" the recursive call reads "Int!" and marks it
// non-null, then the closing bracket is read and the last "!" marks the list. At most one "!" is
// taken per level, so a second one is left for the caller to refuse.
const Type* Parser::ParseTypeReference() {
  auto* type = arena_->New<Type>();
  type->pos = tok_.pos;
  if (Peek(TokenKind::kBracketL)) {
    TRY(Enter(tok_.pos));
    TRY(Advance());
    type->elem = ParseTypeReference();
    TRY(type->elem);
    TRY(Expect(TokenKind::kBracketR));
    Leave();
  } else {
    TRY(ParseName(&type->name));
  }
  if (Peek(TokenKind::kBang)) {
    type->non_null = true;
    TRY(Advance());
  }
  return type;
}

// --- Schema language -------------------------------------------------------

bool Parser::ParseSchemaDocument(SchemaDocument* doc) {
  // A source without definitions is valid here, unlike an executable document.
  while (!AtEnd()) {
    if (PeekKeyword("extend")) {
      TRY(ParseTypeSystemExtension(doc));
    } else {
      TRY(ParseTypeSystemDefinition(doc));
    }
  }
  return true;
}

// The description is optional; without one `out` is left as it was and no token is read.
bool Parser::ParseDescription(std::string_view* out) {
  if (Peek(TokenKind::kString) || Peek(TokenKind::kBlockString)) {
    *out = tok_.value;
    return Advance();
  }
  return true;
}

bool Parser::ParseTypeSystemDefinition(SchemaDocument* doc) {
  // Taken before the description, so a described definition is positioned at its string.
  Position pos = tok_.pos;
  std::string_view description;
  TRY(ParseDescription(&description));
  if (tok_.kind != TokenKind::kName) return Unexpected();
  std::string_view word = tok_.value;
  if (word == "schema") {
    auto* schema = arena_->New<SchemaDefinition>();
    schema->pos = pos;
    schema->description = description;
    TRY(Advance());
    TRY(ParseDirectives(true, &schema->directives));
    TRY(ParseOperationTypes(&schema->operation_types));
    doc->schema.push_back(schema);
    last_name_ = "schema";
    return true;
  }
  if (word == "directive") {
    // The keyword is still unread here, as ParseDirectiveDefinition expects it itself.
    auto* dir = ParseDirectiveDefinition(description, pos);
    TRY(dir);
    doc->directives.push_back(dir);
    last_name_ = dir->name;
    return true;
  }
  auto* def = arena_->New<Definition>();
  def->pos = pos;
  def->description = description;
  // Also refuses a description followed by "extend", because "extend" is not in the list.
  if (!DefinitionKeyword(word, &def->kind)) return Unexpected();
  TRY(Advance());
  TRY(ParseName(&def->name));
  TRY(ParseTypeDefinitionBody(def, false));
  // Added only once the body has been parsed, so the document gets no half-read definitions.
  doc->definitions.push_back(def);
  last_name_ = def->name;
  return true;
}

bool Parser::ParseTypeSystemExtension(SchemaDocument* doc) {
  Position pos = tok_.pos;
  TRY(ExpectKeyword("extend"));
  if (tok_.kind != TokenKind::kName) return Unexpected();
  std::string_view word = tok_.value;
  if (word == "schema") {
    auto* schema = arena_->New<SchemaDefinition>();
    schema->pos = pos;
    schema->extension = true;
    TRY(Advance());
    TRY(ParseDirectives(true, &schema->directives));
    // An extension may consist of directives alone, whereas a schema definition must have its
    // braces.
    if (Peek(TokenKind::kBraceL)) TRY(ParseOperationTypes(&schema->operation_types));
    if (schema->directives.empty() && schema->operation_types.empty()) return Unexpected();
    doc->schema.push_back(schema);
    last_name_ = "schema";
    return true;
  }
  auto* def = arena_->New<Definition>();
  def->pos = pos;
  def->extension = true;
  // "extend directive" fails here, as directives cannot be extended.
  if (!DefinitionKeyword(word, &def->kind)) return Unexpected();
  TRY(Advance());
  TRY(ParseName(&def->name));
  TRY(ParseTypeDefinitionBody(def, true));
  doc->extensions.push_back(def);
  last_name_ = def->name;
  return true;
}

bool Parser::ParseTypeDefinitionBody(Definition* def, bool extension) {
  // Tells whether anything besides directives was given, for the check of extensions at the end.
  // In a plain definition the braces are optional, so "type T" alone parses.
  bool has_body = false;
  switch (def->kind) {
    case DefinitionKind::kScalar:
      TRY(ParseDirectives(true, &def->directives));
      break;
    case DefinitionKind::kObject:
    case DefinitionKind::kInterface:
      TRY(ParseImplements(&def->interfaces));
      TRY(ParseDirectives(true, &def->directives));
      if (Peek(TokenKind::kBraceL)) {
        TRY(ParseFieldsDefinition(&def->fields));
        has_body = true;
      }
      // "extend type T implements I" adds an interface and needs no fields.
      has_body = has_body || !def->interfaces.empty();
      break;
    case DefinitionKind::kUnion:
      TRY(ParseDirectives(true, &def->directives));
      TRY(ParseUnionMembers(&def->types));
      has_body = !def->types.empty();
      break;
    case DefinitionKind::kEnum:
      TRY(ParseDirectives(true, &def->directives));
      if (Peek(TokenKind::kBraceL)) {
        TRY(ParseEnumValues(&def->enum_values));
        has_body = true;
      }
      break;
    case DefinitionKind::kInputObject:
      TRY(ParseDirectives(true, &def->directives));
      if (Peek(TokenKind::kBraceL)) {
        TRY(ParseArgumentDefs(TokenKind::kBraceL, TokenKind::kBraceR, &def->input_fields));
        has_body = true;
      }
      break;
  }
  // An extension must add something.
  if (extension && !has_body && def->directives.empty()) return Unexpected();
  return true;
}

bool Parser::ParseImplements(std::span<const std::string_view>* out) {
  if (!PeekKeyword("implements")) return true;
  TRY(Advance());
  bool skipped;
  // Accepts a leading "&", as in "implements & A & B". The flag is set again after each name and
  // then decides whether another one follows.
  TRY(Skip(TokenKind::kAmp, &skipped));
  size_t mark = names_.Mark();
  do {
    std::string_view name;
    TRY(ParseName(&name));
    names_.items.push_back(name);
    TRY(Skip(TokenKind::kAmp, &skipped));
  } while (skipped);
  *out = names_.Finish(arena_, mark);
  return true;
}

bool Parser::ParseFieldsDefinition(List<FieldDefinition>* out) {
  TRY(Expect(TokenKind::kBraceL));
  size_t mark = nodes_.Mark();
  // At least one field is required: "{}" fails when a name is expected.
  do {
    auto* field = arena_->New<FieldDefinition>();
    field->pos = tok_.pos;
    TRY(ParseDescription(&field->description));
    TRY(ParseName(&field->name));
    if (Peek(TokenKind::kParenL)) {
      TRY(ParseArgumentDefs(TokenKind::kParenL, TokenKind::kParenR, &field->arguments));
    }
    TRY(Expect(TokenKind::kColon));
    field->type = ParseTypeReference();
    TRY(field->type);
    TRY(ParseDirectives(true, &field->directives));
    nodes_.items.push_back(field);
  } while (!Peek(TokenKind::kBraceR));
  TRY(Advance());
  *out = FinishNodes<FieldDefinition>(mark);
  return true;
}

// Serves the arguments of fields and directives in parentheses and the fields of input objects in
// braces, which have the same grammar. An empty pair is refused, so callers check for `open` first
// when the list is optional.
bool Parser::ParseArgumentDefs(TokenKind open, TokenKind close, List<InputValueDefinition>* out) {
  TRY(Expect(open));
  size_t mark = nodes_.Mark();
  do {
    auto* arg = ParseInputValueDef();
    TRY(arg);
    nodes_.items.push_back(arg);
  } while (!Peek(close));
  TRY(Advance());
  *out = FinishNodes<InputValueDefinition>(mark);
  return true;
}

InputValueDefinition* Parser::ParseInputValueDef() {
  auto* arg = arena_->New<InputValueDefinition>();
  arg->pos = tok_.pos;
  TRY(ParseDescription(&arg->description));
  TRY(ParseName(&arg->name));
  TRY(Expect(TokenKind::kColon));
  arg->type = ParseTypeReference();
  TRY(arg->type);
  if (Peek(TokenKind::kEquals)) {
    TRY(Advance());
    // A constant, as no variables exist in a schema.
    arg->default_value = ParseValueLiteral(true);
    TRY(arg->default_value);
  }
  TRY(ParseDirectives(true, &arg->directives));
  return arg;
}

bool Parser::ParseUnionMembers(std::span<const std::string_view>* out) {
  // Members are optional: "union U" parses with an empty list. A leading "|" is allowed, so "= | A
  // | B" and "= A | B" give the same result.
  if (!Peek(TokenKind::kEquals)) return true;
  TRY(Advance());
  bool skipped;
  TRY(Skip(TokenKind::kPipe, &skipped));
  size_t mark = names_.Mark();
  do {
    std::string_view name;
    TRY(ParseName(&name));
    names_.items.push_back(name);
    TRY(Skip(TokenKind::kPipe, &skipped));
  } while (skipped);
  *out = names_.Finish(arena_, mark);
  return true;
}

bool Parser::ParseEnumValues(List<EnumValueDefinition>* out) {
  TRY(Expect(TokenKind::kBraceL));
  size_t mark = nodes_.Mark();
  do {
    auto* value = arena_->New<EnumValueDefinition>();
    value->pos = tok_.pos;
    TRY(ParseDescription(&value->description));
    // In value position these three words are read as a boolean or null, so an enum value of that
    // name could never be written.
    if (tok_.kind == TokenKind::kName &&
        (tok_.value == "true" || tok_.value == "false" || tok_.value == "null")) {
      return Fail(tok_.pos, base::Format("%s is reserved and cannot be used for an enum value.",
                                         Describe(tok_)));
    }
    TRY(ParseName(&value->name));
    TRY(ParseDirectives(true, &value->directives));
    nodes_.items.push_back(value);
  } while (!Peek(TokenKind::kBraceR));
  TRY(Advance());
  *out = FinishNodes<EnumValueDefinition>(mark);
  return true;
}

bool Parser::ParseOperationTypes(std::span<const OperationTypeDefinition>* out) {
  TRY(Expect(TokenKind::kBraceL));
  size_t mark = operation_types_.Mark();
  // Reads pairs such as "query: Query", at least one. An operation named twice is kept twice.
  do {
    OperationTypeDefinition def;
    def.pos = tok_.pos;
    TRY(ParseOperationType(&def.operation));
    TRY(Expect(TokenKind::kColon));
    TRY(ParseName(&def.type));
    operation_types_.items.push_back(def);
  } while (!Peek(TokenKind::kBraceR));
  TRY(Advance());
  *out = operation_types_.Finish(arena_, mark);
  return true;
}

// The caller has already read the description and passes the position where the definition began.
DirectiveDefinition* Parser::ParseDirectiveDefinition(std::string_view description, Position pos) {
  auto* dir = arena_->New<DirectiveDefinition>();
  dir->pos = pos;
  dir->description = description;
  TRY(ExpectKeyword("directive"));
  TRY(Expect(TokenKind::kAt));
  TRY(ParseName(&dir->name));
  if (Peek(TokenKind::kParenL)) {
    TRY(ParseArgumentDefs(TokenKind::kParenL, TokenKind::kParenR, &dir->arguments));
  }
  // "repeatable" can only stand between the arguments and "on".
  if (PeekKeyword("repeatable")) {
    dir->repeatable = true;
    TRY(Advance());
  }
  TRY(ExpectKeyword("on"));
  bool skipped;
  TRY(Skip(TokenKind::kPipe, &skipped));
  size_t mark = locations_.Mark();
  do {
    DirectiveLocation location;
    // The location must be one of the names ParseDirectiveLocation knows; the error then points at
    // the unknown word itself.
    if (tok_.kind != TokenKind::kName || !ParseDirectiveLocation(tok_.value, &location)) {
      TRY(Unexpected());
    }
    TRY(Advance());
    locations_.items.push_back(location);
    TRY(Skip(TokenKind::kPipe, &skipped));
  } while (skipped);
  dir->locations = locations_.Finish(arena_, mark);
  return dir;
}

#undef TRY

}  // namespace

ParseResult<std::unique_ptr<QueryDocument>> ParseQuery(Source source, const ParseOptions& options) {
  auto doc = std::make_unique<QueryDocument>();
  // The source is moved into the document first, and the parser is given that copy. The document
  // is on the heap, so pointers to its source and arena stay valid when the unique_ptr is
  // returned.
  doc->source = std::move(source);
  Parser parser(&doc->source, &doc->arena, options);
  if (!parser.Start() || !parser.ParseExecutableDocument(doc.get())) {
    // The partly filled document is freed here with its arena; only the error leaves.
    return std::unexpected(parser.TakeError());
  }
  return doc;
}

// Copies the sources, then hands them to the overload that takes them by value.
ParseResult<std::unique_ptr<SchemaDocument>> ParseSchemas(std::span<const Source> sources,
                                                          const ParseOptions& options) {
  return ParseSchemas(std::vector<Source>(sources.begin(), sources.end()), options);
}

ParseResult<std::unique_ptr<SchemaDocument>> ParseSchemas(
    std::vector<std::shared_ptr<const Source>> sources, const ParseOptions& options) {
  auto doc = std::make_unique<SchemaDocument>();
  doc->sources = std::move(sources);
  // All sources add to one document and share its arena. Each gets a parser of its own, so the
  // token and depth limits apply to each source separately. The first failing source ends the
  // whole parse.
  for (const auto& source : doc->sources) {
    Parser parser(source.get(), &doc->arena, options);
    if (!parser.Start() || !parser.ParseSchemaDocument(doc.get())) {
      return std::unexpected(parser.TakeError());
    }
  }
  return doc;
}

ParseResult<std::unique_ptr<SchemaDocument>> ParseSchemas(std::vector<Source> sources,
                                                          const ParseOptions& options) {
  std::vector<std::shared_ptr<const Source>> owned;
  owned.reserve(sources.size());
  // Shared ownership lets the document keep each source for as long as its nodes need it.
  for (Source& source : sources) owned.push_back(std::make_shared<const Source>(std::move(source)));
  return ParseSchemas(std::move(owned), options);
}

// The value is allocated in the caller's arena and may refer to the source, so both must outlive
// it. The default limits of ParseOptions apply.
ParseResult<Value*> ParseValue(const Source* source, Arena* arena, bool allow_variables) {
  Parser parser(source, arena, ParseOptions{});
  if (!parser.Start()) return std::unexpected(parser.TakeError());
  Value* value = parser.ParseValueLiteral(!allow_variables);
  // Anything after the value is an error: "1 2" fails at the 2.
  if (!value || !parser.ExpectEnd()) return std::unexpected(parser.TakeError());
  return value;
}

}  // namespace gqlserver
