// Help pages by topic number: an HTML page per topic in a resource folder, shown in one help
// window per program. Topic 0 is the contents page.
#pragma once

#include <QPointer>
#include <QString>
#include <QTextBrowser>

namespace qm::uikit {

class HelpWindow : public QTextBrowser {
  Q_OBJECT

 public:
  // Pages are "<folder>/<topic>.html" (":/console/help", say); "index.html" for topic 0.
  HelpWindow(QString folder, QString title, QWidget* parent = nullptr);
  // Opens the topic; an unknown topic opens the contents.
  void ShowTopic(int topic);
  // Opens a page of the folder by its file name.
  void ShowPage(const QString& file);
  int Topic() const { return topic_; }

 private:
  QString folder_;
  int topic_ = -1;
};

}  // namespace qm::uikit
