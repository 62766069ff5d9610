// Icons drawn for the viewer, from its resource file (":/siteview/icons/<name>-16.png" and
// "-32.png").
#pragma once

#include <QIcon>
#include <QString>

namespace qm::viewer::ui {

// Registers the viewer's resource file (icons, help page); safe to call often.
void EnsureResources();
QIcon ViewerIcon(const QString& name);
// The user picture, red while the item is selected.
QIcon UserIcon();

}  // namespace qm::viewer::ui
