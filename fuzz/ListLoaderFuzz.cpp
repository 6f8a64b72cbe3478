// The list loader: whatever bytes the list file holds, loading never crashes,
// every entry and both column cuts are valid UTF-16, and a file made only of
// valid lines gives back exactly those lines.
#include "FuzzSupport.h"

#include "recipients/RecipientEntry.h"
#include "recipients/gui/ListBox.h"

#include <QApplication>
#include <QListWidget>

#include <cstdint>
#include <cstdlib>

namespace {

QListWidget* list = nullptr;

QStringList Load(const QByteArray& bytes)
{
    const std::string path = ScratchDir() + "/elenco.txt";
    WriteFileOrDie(path, bytes.constData(), static_cast<size_t>(bytes.size()));
    QString lastLine = QStringLiteral("unchanged");
    Check(recipients::LoadList(QString::fromStdString(path), *list, lastLine, nullptr), "a readable list was refused");
    QStringList entries;
    for (int i = 0; i < list->count(); ++i)
        entries.append(list->item(i)->text());
    Check(entries.isEmpty() ? lastLine == QStringLiteral("unchanged") : lastLine == entries.last(),
          "the line variable is not the last line read");
    return entries;
}

// A line anyone would write: valid UTF-8 text without controls. A BOM
// is left out because a reader drops one at the start of the file.
bool IsValidLine(const QByteArray& line)
{
    const QString text = QString::fromUtf8(line);
    if (text.toUtf8() != line)
        return false;
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control || c == QChar(0xFEFF) || c == QChar(0xFFFD))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int qtArgc = 1;
    static char* qtArgv[] = {(*argv)[0], nullptr};
    (void)argc;
    new QApplication(qtArgc, qtArgv);
    list = new QListWidget;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    for (const QString& entry : Load(bytes)) {
        Check(IsValidUtf16(entry), "an entry is not valid UTF-16");
        Check(!entry.contains(u'\r'), "an entry holds a CR");
        const QString code = recipients::SiteCode(entry);
        const QString address = recipients::RecipientAddress(entry);
        Check(IsValidUtf16(code) && IsValidUtf16(address), "a column cut splits a character");
        const QString expanded = recipients::ExpandTabs(entry);
        Check(IsValidUtf16(expanded), "expanding the Tabs split a character");
        Check(expanded.startsWith(code), "the site code is not the start of the entry");
        Check(expanded.contains(address), "the address is not part of the entry");
        (void)recipients::AddressProblem(entry);
        Check(code.toUcs4().size() <= 5 && address.toUcs4().size() <= 40, "a column cut is too wide");
    }

    // The same bytes cut into lines at CR and LF; when every line is valid,
    // the file of those lines ended by CR LF loads as exactly those lines.
    QList<QByteArray> lines = bytes.split('\n');
    QByteArray file;
    QStringList expected;
    for (const QByteArray& rawLine : lines) {
        for (const QByteArray& line : rawLine.split('\r')) {
            if (!IsValidLine(line))
                return 0;
            file += line + "\r\n";
            expected.append(QString::fromUtf8(line));
        }
    }
    Check(Load(file) == expected, "a file of valid lines did not load as those lines");
    return 0;
}
