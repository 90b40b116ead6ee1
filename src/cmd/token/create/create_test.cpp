// The token create run against a fake of its TokenCreator: what it asks
// for, what it prints for each answer, and that a failure is printed once.
#include "cmd/token/create/create.h"

#include <gtest/gtest.h>

#include "cmd/errorhandling/errorhandling.h"
#include "internal/output/output.h"
#include "testutil/testutil.h"

namespace quorvel::cmd::token::create {
namespace {

namespace service = ::quorvel::token;

// Stands in for the service: it gives back whatever answer the case set and records each call, so
// a case can prove both what was asked and that nothing was.
class FakeCreator : public TokenCreator {
 public:
  base::Expected<service::CreateTokenOutput> answer;
  std::vector<std::string> asked;  // name/description of each call

  base::Expected<service::CreateTokenOutput> Create(
      const service::CreateTokenInput& input) override {
    asked.push_back(input.Name + "/" + input.Description);
    return answer;
  }
};

// An error as the output helpers print it; `details` as they end it.
std::string Printed(std::string_view header, std::string_view details) {
  // The header is always red and ends its line; details come with their own colour codes, which
  // are present even when the hint between them is empty.
  return "\x1b[31m✕\x1b[0m \x1b[31m" + std::string(header) + "\x1b[0m\n" + std::string(details);
}

// Runs each case through run, not Create, so the printed text and the final replacement of the
// error are checked together.
TEST(TokenCreateRun, EachAnswerOfThePlatform) {
  struct Case {
    const char* name;
    CreateOptions options;
    base::Expected<service::CreateTokenOutput> answer;
    std::string printed;
  };
  const Case cases[] = {
      {"created",
       {"ci", "for CI"},
       service::CreateTokenOutput{"ci", "for CI", "secret-value"},
       "\x1b[32m\x1b[32m✓\x1b[0m\x1b[0m Created personal access token \"ci\": secret-value\n"},
      {"no name, nothing asked",
       {"", "d"},
       {},
       Printed("Missing token name argument.", "\x1b[33m\x1b[0m")},
      {"access denied",
       {"ci", ""},
       base::Fail(base::Error::Wrap("access denied", service::ErrAccessDenied)),
       Printed("Access denied",
               "\x1b[33mYour login may have expired. Try to log out and log back in again.\n"
               "\x1b[0m")},
      {"a name in use",
       {"ci", ""},
       base::Fail(base::Error::Wrap("name taken", service::ErrPersonalAccessTokenAlreadyExists)),
       Printed("Error: name taken", "\x1b[33m\x1b[0m")},
      {"an invalid name",
       {"ci", ""},
       base::Fail(base::Error::Wrap("bad name", service::ErrPersonalAccessTokenNameInvalid)),
       Printed("Error: bad name", "\x1b[33m\x1b[0m")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake for each case starts with an empty record, so the counts below belong to this
    // case alone.
    FakeCreator fake;
    fake.answer = c.answer;
    testutil::CapturedFile out;
    output::SetOutput(out.get());
    CreatorFactory<TokenCreator> services = [&fake] {
      // The fake lives on the stack, so the shared_ptr gets a deleter that does nothing; the
      // default one would delete an object that was never allocated with new.
      return std::shared_ptr<TokenCreator>(&fake, [](TokenCreator*) {});
    };
    auto result = run(services, c.options);
    // The output is reset before the captured file goes out of scope at the end of the pass, so no
    // later print can reach it.
    output::SetOutput(nullptr);
    EXPECT_EQ(out.Text(), c.printed);
    bool asked = !c.options.name.empty();
    EXPECT_EQ(fake.asked.size(), asked ? 1u : 0u);
    if (asked) {
      EXPECT_EQ(fake.asked[0], c.options.name + "/" + c.options.desc);
    }
    // An empty name must fail whatever answer the fake holds, so success needs both a call and a
    // good answer.
    bool ok = asked && c.answer.has_value();
    EXPECT_EQ(result.has_value(), ok);
    if (!ok) {
      EXPECT_TRUE(result.error().same_as(errorhandling::ErrAlreadyPrinted));
    }
  }
}

}  // namespace
}  // namespace quorvel::cmd::token::create
