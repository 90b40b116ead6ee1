// Validation of executable documents against a schema: every rule of the
// GraphQL standard, and the coercion of a request's variables.
#pragma once

#include <expected>

#include "graphql/ast.h"
#include "graphql/error.h"
#include "graphql/schema.h"
#include "graphql/value.h"

namespace gqlserver {

// Runs every rule; each error names its rule. Fills in the document's
// definition pointers (fields, fragments, variables, directives, expected
// types of values), so the document must outlive nothing it points to: the
// schema must outlive the document.
//
// Where this differs from the standard: a subscription's root may select one
// field name several times under different aliases (execution refuses it);
// custom scalars accept any literal.
ErrorList Validate(const Schema& schema, QueryDocument* doc);

// Checks a request's variables (an object, or null for none) against the
// operation's variable definitions and returns the coerced values: defaults
// filled in; a variable declared Int or Float (named type) becomes kInt or
// kFloat. Leniencies the executor relies on: a JSON number is accepted for
// String and ID and stays kNumber; text that holds a number (Inf and NaN
// included) is accepted for Float and stays text; custom scalars accept any
// value.
std::expected<Variables, ErrorList> CoerceVariableValues(const Schema& schema,
                                                         const OperationDefinition& op,
                                                         const Variables& input);

}  // namespace gqlserver
