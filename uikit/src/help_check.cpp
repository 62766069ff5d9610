/*
 * Test helpers that scan help HTML with regular expressions rather than parsing it.
 * HelpFolderProblems walks every file under the folder and splits .html pages from all other
 * files, which it treats as pictures. It follows each page's links with PageLinks and PageAnchors
 * and reports missing targets and anchors, links that leave the folder, pages the contents does
 * not link, and files no page references. HelpTopicLiterals scans source text for digit literals
 * written near help calls.
 */
#include "qm/uikit/help_check.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTextDocumentFragment>

namespace qm::uikit::testing {

namespace {

QStringList Captures(const QString& text, const QRegularExpression& re) {
  QStringList out;
  // Collects capture group 1 of each non-overlapping match, in the order the matches appear.
  for (auto it = re.globalMatch(text); it.hasNext();) out << it.next().captured(1);
  return out;
}

QString ReadAll(const QString& path) {
  QFile f(path);
  // An unreadable file reads as empty text, so it yields no links or anchors.
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll());
}

}  // namespace

QStringList PageLinks(const QString& html) {
  static const QRegularExpression re(QStringLiteral(R"re(\b(?:href|src)\s*=\s*["']([^"']*)["'])re"),
                                     QRegularExpression::CaseInsensitiveOption);
  return Captures(html, re);
}

QStringList PageAnchors(const QString& html) {
  static const QRegularExpression re(QStringLiteral(R"re(\b(?:id|name)\s*=\s*["']([^"']*)["'])re"),
                                     QRegularExpression::CaseInsensitiveOption);
  return Captures(html, re);
}

QString PageHeading(const QString& html) {
  static const QRegularExpression re(
      QStringLiteral("<h2[^>]*>(.*?)</h2>"),
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
  const auto m = re.match(html);
  if (!m.hasMatch()) return {};
  // Converting to plain text drops inner tags and entities, and simplified collapses whitespace:
  // "<h2>Main <b>window</b></h2>" gives "Main window".
  return QTextDocumentFragment::fromHtml(m.captured(1)).toPlainText().simplified();
}

QStringList HelpFolderProblems(const QString& folder) {
  QStringList problems;
  QStringList pages, pictures;
  for (QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
    // cleanPath puts listed paths in the same form as the link targets built below, so contains
    // and the set lookups compare equal strings.
    const QString path = QDir::cleanPath(it.next());
    (path.endsWith(QStringLiteral(".html")) ? pages : pictures) << path;
  }
  const QString index = folder + QStringLiteral("/index.html");
  if (!pages.contains(index)) problems << QStringLiteral("no contents page %1").arg(index);

  QSet<QString> shown, from_index;
  for (const QString& page : pages) {
    const QString html = ReadAll(page);
    const QString dir = QFileInfo(page).path();
    for (const QString& link : PageLinks(html)) {
      const qsizetype hash = link.indexOf(QLatin1Char('#'));
      const QString file = hash < 0 ? link : link.left(hash);
      const QString anchor = hash < 0 ? QString() : link.mid(hash + 1);
      // A colon, as in a scheme like http: or qrc:, or a leading slash counts as leaving the
      // folder.
      if (file.contains(QLatin1Char(':')) || file.startsWith(QLatin1Char('/'))) {
        problems << QStringLiteral("%1 links out of the help: %2").arg(page, link);
        continue;
      }
      // A bare "#anchor" link targets the page itself. Other links resolve against the page's own
      // directory: "pics/a.png" in folder/x.html becomes folder/pics/a.png.
      const QString target = file.isEmpty() ? page : QDir::cleanPath(dir + QLatin1Char('/') + file);
      if (!QFile::exists(target)) {
        problems << QStringLiteral("%1 links a missing %2").arg(page, link);
        continue;
      }
      // The target is reread for each anchored link, and anchors match case-sensitively.
      if (!anchor.isEmpty() && !PageAnchors(ReadAll(target)).contains(anchor))
        problems << QStringLiteral("%1 links a missing anchor %2").arg(page, link);
      // A link from any page marks its target as shown, but only links from index.html count as
      // linked by the contents.
      shown.insert(target);
      if (page == index) from_index.insert(target);
    }
  }
  for (const QString& page : pages)
    if (page != index && !from_index.contains(page))
      problems << QStringLiteral("the contents does not link %1").arg(page);
  for (const QString& picture : pictures)
    if (!shown.contains(picture)) problems << QStringLiteral("no page shows %1").arg(picture);
  return problems;
}

std::vector<HelpLiteral> HelpTopicLiterals(std::string_view source) {
  // A number on the same line shortly after a call that opens help or a name that holds a topic.
  static const QRegularExpression re(QStringLiteral(
      R"re(\b(?:ShowHelp|ShowTopic|helpRequested|\w*[Hh]elp_?[Tt]opic\w*)\b[^;\n]{0,40}?\b(\d+)\b)re"));
  const QString text = QString::fromUtf8(source.data(), static_cast<qsizetype>(source.size()));
  std::vector<HelpLiteral> out;
  for (auto it = re.globalMatch(text); it.hasNext();) {
    const auto m = it.next();
    // The line number is the count of newlines before the captured number, plus one.
    const int line = static_cast<int>(text.left(m.capturedStart(1)).count(QLatin1Char('\n'))) + 1;
    out.push_back({m.captured(1).toInt(), line});
  }
  return out;
}

}  // namespace qm::uikit::testing
