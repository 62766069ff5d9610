// Messages and questions of the window programs, as values: a model asks through a Prompter and
// goes on with the answer. The window programs show a modal box; tests answer from a script.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

enum class PromptIcon { None, Information, Warning, Error, Question };
enum class PromptButtons { Ok, YesNo, OkCancel };
enum class PromptAnswer { Ok, Cancel, Yes, No };

struct Prompt {
  std::string text;
  std::string caption;
  PromptIcon icon = PromptIcon::None;
  PromptButtons buttons = PromptButtons::Ok;
};

class Prompter {
 public:
  virtual ~Prompter() = default;
  virtual PromptAnswer Show(const Prompt& prompt) = 0;

  void Tell(std::string_view text, std::string_view caption,
            PromptIcon icon = PromptIcon::Warning) {
    Show({std::string(text), std::string(caption), icon, PromptButtons::Ok});
  }
  // A Yes/No question; true for Yes.
  bool Ask(std::string_view text, std::string_view caption) {
    return Show({std::string(text), std::string(caption), PromptIcon::Question,
                 PromptButtons::YesNo}) == PromptAnswer::Yes;
  }
};

// Answers from a script and keeps every prompt it was shown. Questions beyond the script get
// `fallback`; a plain message is answered Ok without taking a scripted answer.
class ScriptedPrompter : public Prompter {
 public:
  explicit ScriptedPrompter(PromptAnswer fallback = PromptAnswer::Yes) : fallback_(fallback) {}
  void Script(std::initializer_list<PromptAnswer> answers) {
    answers_.insert(answers_.end(), answers);
  }
  PromptAnswer Show(const Prompt& prompt) override {
    shown.push_back(prompt);
    if (prompt.buttons == PromptButtons::Ok) return PromptAnswer::Ok;
    if (answers_.empty()) return fallback_;
    PromptAnswer a = answers_.front();
    answers_.pop_front();
    return a;
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const auto& p : shown) out.push_back(p.text);
    return out;
  }

  std::vector<Prompt> shown;

 private:
  PromptAnswer fallback_;
  std::deque<PromptAnswer> answers_;
};

}  // namespace qm
