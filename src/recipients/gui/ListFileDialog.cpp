#include "recipients/gui/ListFileDialog.h"

#include <QFileIconProvider>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QMimeDatabase>
#include <QSettings>
#include <QVariantMap>

namespace recipients {
namespace {

// Icons and types from the name alone. Qt's own provider sniffs a file's
// content, and reading some files (of /proc, say) blocks for good, freezing
// the dialog and, when it closes, the window that waits for its reader.
class NameOnlyIconProvider : public QFileIconProvider {
public:
    QIcon icon(const QFileInfo& info) const override
    {
        if (info.isRoot())
            return QFileIconProvider::icon(Drive);
        if (info.isDir())
            return QFileIconProvider::icon(Folder);
        return QIcon::fromTheme(ByName(info).iconName(), QFileIconProvider::icon(File));
    }

    QString type(const QFileInfo& info) const override
    {
        if (info.isFile()) {
            const QMimeType mime = ByName(info);
            return mime.comment().isEmpty() ? mime.name() : mime.comment();
        }
        return QFileIconProvider::type(info);
    }

private:
    QMimeType ByName(const QFileInfo& info) const { return mimes_.mimeTypeForFile(info, QMimeDatabase::MatchExtension); }

    QMimeDatabase mimes_;
};

// Qt's file dialogs keep their last folder and history in settings that every
// Qt program of the user shares. Ours always starts at the root, so it leaves
// them as it found them: restored when this goes, after the dialog saved its own.
class SharedDialogMemoryKept {
public:
    SharedDialogMemoryKept()
    {
        QSettings settings(QSettings::UserScope, QStringLiteral("QtProject"));
        existed_ = settings.childGroups().contains(kGroup);
        settings.beginGroup(kGroup);
        for (const QString& key : settings.allKeys())
            values_.insert(key, settings.value(key));
    }

    ~SharedDialogMemoryKept()
    {
        QSettings settings(QSettings::UserScope, QStringLiteral("QtProject"));
        settings.remove(kGroup);
        if (!existed_)
            return;
        settings.beginGroup(kGroup);
        for (auto it = values_.cbegin(); it != values_.cend(); ++it)
            settings.setValue(it.key(), it.value());
    }

    SharedDialogMemoryKept(const SharedDialogMemoryKept&) = delete;
    SharedDialogMemoryKept& operator=(const SharedDialogMemoryKept&) = delete;

private:
    static constexpr QLatin1StringView kGroup{"FileDialog"};
    bool existed_ = false;
    QVariantMap values_;
};

} // namespace

std::optional<QString> ChooseListFile(QWidget* parent)
{
    // Both outlive the dialog: it saves its memory and stops its readers as it goes.
    const SharedDialogMemoryKept memory;
    NameOnlyIconProvider icons;
    const QString root = QDir::toNativeSeparators(QDir::rootPath());
    QFileDialog dialog(parent, QStringLiteral("Seleziona l'elenco E-mail"), root, QStringLiteral("Txt Files (*.txt)"));
    dialog.setObjectName(QStringLiteral("CommonDialog1"));
    dialog.setIconProvider(&icons);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Whatever Qt restored from another dialog's memory: the root, and no history.
    dialog.setHistory({});
    dialog.setDirectory(root);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // The dialog makes a typed name into a full path ("   " gives "/   "): the typed part is what must not be blank.
    const QString chosen = dialog.selectedFiles().value(0);
    if (chosen.trimmed().isEmpty() || QFileInfo(chosen).fileName().trimmed().isEmpty())
        return std::nullopt;
    return chosen;
}

} // namespace recipients
