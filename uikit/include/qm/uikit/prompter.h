// The prompter and pacer of the window programs: a modal message box per prompt, and pauses
// during which the windows keep painting but take no input.
#pragma once

#include <QPointer>
#include <QWidget>

#include "qm/pacer.h"
#include "qm/prompter.h"

namespace qm::uikit {

class BoxPrompter : public Prompter {
 public:
  explicit BoxPrompter(QWidget* parent = nullptr) : parent_(parent) {}
  void SetParent(QWidget* parent) { parent_ = parent; }
  PromptAnswer Show(const Prompt& prompt) override;

 private:
  QPointer<QWidget> parent_;
};

class EventLoopPacer : public Pacer {
 public:
  void Wait(std::chrono::milliseconds ms) override;
};

}  // namespace qm::uikit
