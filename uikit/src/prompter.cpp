/*
 * Backs the core prompter and pacer with Qt. BoxPrompter maps a Prompt's caption, text, icon and
 * buttons onto a modal QMessageBox and turns the pressed button back into an answer.
 * EventLoopPacer waits in a local event loop.
 */
#include "qm/uikit/prompter.h"

#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>

namespace qm::uikit {

PromptAnswer BoxPrompter::Show(const Prompt& prompt) {
  // parent_ is a QPointer, so if the parent has been destroyed, the box opens without a parent.
  QMessageBox box(parent_);
  box.setWindowTitle(QString::fromStdString(prompt.caption));
  box.setText(QString::fromStdString(prompt.text));
  switch (prompt.icon) {
    case PromptIcon::Information:
      box.setIcon(QMessageBox::Information);
      break;
    case PromptIcon::Warning:
      box.setIcon(QMessageBox::Warning);
      break;
    case PromptIcon::Error:
      box.setIcon(QMessageBox::Critical);
      break;
    case PromptIcon::Question:
      box.setIcon(QMessageBox::Question);
      break;
    case PromptIcon::None:
      break;
  }
  switch (prompt.buttons) {
    case PromptButtons::Ok:
      box.setStandardButtons(QMessageBox::Ok);
      break;
    case PromptButtons::YesNo:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      // Only the Yes/No box names a default button, which makes Enter answer Yes.
      box.setDefaultButton(QMessageBox::Yes);
      break;
    case PromptButtons::OkCancel:
      box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
      break;
  }
  switch (box.exec()) {
    case QMessageBox::Yes:
      return PromptAnswer::Yes;
    case QMessageBox::No:
      return PromptAnswer::No;
    case QMessageBox::Cancel:
      return PromptAnswer::Cancel;
    // Ok and any other result read as Ok.
    default:
      return PromptAnswer::Ok;
  }
}

void EventLoopPacer::Wait(std::chrono::milliseconds ms) {
  // Painting goes on; clicks and keys wait until the sequence is over, as in a modal sequence.
  QEventLoop loop;
  // The timer's context object is the loop, so its timeout quits only this loop.
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace qm::uikit
