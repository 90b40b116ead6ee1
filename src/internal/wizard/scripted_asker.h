// An Asker for tests: answers from a script, checked and transformed as the
// terminal prompts do, with a record of what was asked.
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "internal/wizard/wizard.h"

namespace quorvel::wizard {

class ScriptedAsker : public Asker {
 public:
  // One entry per answer typed, in order; an error entry fails the question.
  using Step = std::variant<prompt::Answer, base::Error>;
  explicit ScriptedAsker(std::vector<Step> script = {}) : script_(std::move(script)) {}

  base::Expected<void> Ask(const std::vector<prompt::Question>& questions,
                           const prompt::Fields& answers, const prompt::Options&) override {
    for (const prompt::Question& q : questions) {
      asked.push_back(Message(q.prompt));
      for (;;) {
        BASE_ASSIGN_OR_RETURN(auto answer, Next(q.prompt));
        if (q.validate) {
          if (auto ok = q.validate(answer); !ok) {
            refusals.push_back(ok.error().text());
            continue;
          }
        }
        BASE_TRY(prompt::StoreField(answers, q.name, q.transform ? q.transform(answer) : answer));
        break;
      }
    }
    return {};
  }

  base::Expected<void> AskOne(const prompt::Prompt& p, prompt::Target target,
                              const prompt::Options&) override {
    asked.push_back(Message(p));
    BASE_ASSIGN_OR_RETURN(auto answer, Next(p));
    return prompt::Store(answer, target);
  }

  std::vector<std::string> asked;       // the messages, in order
  std::vector<std::string> refusals;    // validation messages, in order
  std::vector<prompt::Prompt> prompts;  // the prompts, in order

 private:
  static std::string Message(const prompt::Prompt& p) {
    return std::visit([](const auto& v) { return v.message; }, p);
  }
  base::Expected<prompt::Answer> Next(const prompt::Prompt& p) {
    prompts.push_back(p);
    if (next_ >= script_.size()) return base::Fail("the script has no answer left");
    Step step = script_[next_++];
    if (auto* err = std::get_if<base::Error>(&step)) return base::Fail(*err);
    prompt::Answer answer = std::get<prompt::Answer>(step);
    // An empty text is the prompt's default, as on the terminal.
    if (auto* input = std::get_if<prompt::Input>(&p); input && prompt::AnswerText(answer).empty() &&
                                                      std::holds_alternative<std::string>(answer)) {
      answer = input->default_value;
    }
    return answer;
  }

  std::vector<Step> script_;
  size_t next_ = 0;
};

}  // namespace quorvel::wizard
