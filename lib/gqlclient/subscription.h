// A GraphQL subscription client over WebSocket (subscriber.h): the variables
// of a subscription and the document they make.
#pragma once

#include <string>
#include <vector>

#include "gqlclient/gqlclient.h"
#include "gqlclient/subscriber.h"

namespace gqlclient {

// A variable of a subscription; `type` is the GraphQL type name the variable
// is declared with (with "!" added), or empty to take it from the value
// (text "String", integer "Int", number "Float", boolean "Boolean").
struct SubscriptionVariable {
  std::string name;
  Json value;
  std::string type = {};
};

// "subscription ($a: T!, ...) { field(args) { ... } }" with the variables
// declared in sorted order of their names.
std::string SubscriptionDocument(const std::vector<Field>& record,
                                 const std::vector<SubscriptionVariable>& variables);

}  // namespace gqlclient
