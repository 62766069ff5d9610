// Checks of a program's help for its tests: the pages of a help folder against each other, and the
// topic numbers that source texts open.
#pragma once

#include <QString>
#include <QStringList>
#include <string_view>
#include <vector>

namespace qm::uikit::testing {

// The targets of a page's links and pictures (href and src), in the order they appear.
QStringList PageLinks(const QString& html);
// The anchors a link may name after '#' (id and name attributes).
QStringList PageAnchors(const QString& html);
// The text of the page's first <h2>, without markup.
QString PageHeading(const QString& html);

// What is wrong with the help folder `folder` (":/console/help", say), one line each: a link or
// picture whose file or anchor is missing, a link out of the folder, a page the contents
// (index.html) does not link, a picture no page shows. Empty when all is well.
QStringList HelpFolderProblems(const QString& folder);

struct HelpLiteral {
  int topic;
  int line;  // 1-based
};
// Topic numbers written as digits where help is opened or a window's topic is set:
// ShowHelp(9), ShowTopic(9), helpRequested(9), kHelpTopic = 9, help_topic{9}, HelpTopic ... 9.
std::vector<HelpLiteral> HelpTopicLiterals(std::string_view source);

}  // namespace qm::uikit::testing
