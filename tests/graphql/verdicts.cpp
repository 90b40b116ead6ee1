// Prints our GraphQL validator's verdict on every case it is given, for the
// differential test against the reference implementation (differential.mjs).
//
// Usage: graphql-verdicts TEST_SCHEMA_FILE < cases.json
// cases.json: [{"id": "...", "schema": "dev" | "test", "query": "...",
//               "operationName": "...", "variables": "<JSON text>",
//               "variablesOnly": true (coerce the variables without validating)}, ...]
// Output: one JSON array of {"id", "rules": [...], "variableErrors": [...] | null}.
#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "graphql/document.h"
#include "graphql/validate.h"
#include "internal/graphql/schema.h"

// Loads two schemas first, the test one from the file named on the command line and the dev one
// after Init, then reads the whole case array from standard input and judges the cases in order.
// Each document is parsed against its schema, and broken rules go into its verdict; variables are
// coerced only when the document was accepted or the case asks for coercion alone. The verdicts
// gather in one array that is written once, at the end. Broken rules leave the exit status at 0: 1
// means a schema did not load, 2 wrong usage.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: graphql-verdicts TEST_SCHEMA_FILE < cases.json\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  std::string test_text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  gqlserver::Source test_source{argv[1], test_text, false};
  auto test_schema = gqlserver::LoadSchema(std::span(&test_source, 1));
  if (!test_schema) {
    std::cerr << test_schema.error().Text() << "\n";
    return 1;
  }
  if (auto loaded = quorvel::graphql::Init(); !loaded) {
    std::cerr << loaded.error().text() << "\n";
    return 1;
  }
  nlohmann::json cases = nlohmann::json::parse(std::cin);
  nlohmann::json out = nlohmann::json::array();
  for (const auto& c : cases) {
    // A case that names no schema gets "dev"; a name other than "dev" selects the test schema.
    auto schema =
        c.value("schema", "dev") == "dev" ? quorvel::graphql::ParsedSchema() : *test_schema;
    // The null stays when no coercion was tried; an empty array means coercion ran and found no
    // error.
    nlohmann::json verdict{{"id", c["id"]}, {"variableErrors", nullptr}};
    // A set, so a rule broken three times is listed once, in sorted order, while messages keeps
    // one entry per error.
    std::set<std::string> rules;
    nlohmann::json messages = nlohmann::json::array();
    auto doc = gqlserver::Document::Parse(schema, c["query"].get<std::string>());
    if (c.value("variablesOnly", false)) {
      // Coercion of the variables alone, whatever validation says.
      auto ast = gqlserver::ParseQuery(gqlserver::Source{"", c["query"].get<std::string>()});
      auto vars = gqlserver::RawValueFromJSON(c["variables"].get<std::string>());
      nlohmann::json errors = nlohmann::json::array();
      // Tested left to right: *ast is read only after parsing succeeded, and operations[0] below
      // needs at least one operation.
      if (!ast || !vars || (*ast)->operations.empty()) {
        errors.push_back("unreadable case");
      } else if (auto coerced =
                     gqlserver::CoerceVariableValues(*schema, *(*ast)->operations[0], *vars);
                 !coerced) {
        for (const auto& err : coerced.error()) errors.push_back(err.message);
      }
      verdict["variableErrors"] = errors;
    } else if (!doc) {
      for (const auto& err : doc.error()) {
        rules.insert(err.rule);
        messages.push_back(err.Text());
      }
    } else if (c.contains("variables")) {
      auto vars = gqlserver::RawValueFromJSON(c["variables"].get<std::string>());
      const auto* op = (*doc)->GetOperation(c.value("operationName", ""));
      nlohmann::json errors = nlohmann::json::array();
      if (!vars) {
        errors.push_back(vars.error());
      } else if (!op) {
        errors.push_back("no such operation");
      } else if (auto coerced = gqlserver::CoerceVariableValues(*schema, *op, *vars); !coerced) {
        for (const auto& err : coerced.error()) errors.push_back(err.message);
      }
      verdict["variableErrors"] = errors;
    }
    verdict["rules"] = rules;
    verdict["messages"] = messages;
    out.push_back(verdict);
  }
  std::cout << out.dump(1) << "\n";
  return 0;
}
