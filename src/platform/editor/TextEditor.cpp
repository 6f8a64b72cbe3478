#include "platform/editor/TextEditor.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

namespace editor {

bool StartTextEditor(const QString& path)
{
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty() || path.isEmpty())
        return false;
    // A leading '-' would be read as an option; "./" names the same file.
    const QString argument = path.startsWith(u'-') ? QStringLiteral("./") + path : path;
    return QProcess::startDetached(opener, {argument});
}

} // namespace editor
