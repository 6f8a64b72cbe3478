// The folder memory files: whatever a file holds, its first line reads back
// as valid text without line breaks, and a folder that was written reads back
// exactly as written.
#include "FuzzSupport.h"

#include "folders/FolderMemory.h"
#include "platform/text/TextCodec.h"

#include <QDir>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = QString::fromStdString(ScratchDir() + "/Cartella.txt");
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    WriteFileOrDie(path.toStdString(), bytes.constData(), size);

    const std::optional<QString> line = folders::ReadFirstLine(path);
    qsizetype end = 0;
    while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n')
        ++end;
    if (end == 0) {
        Check(!line, "an empty first line named a folder");
    } else {
        Check(line.has_value(), "a first line with text named no folder");
        Check(IsValidUtf16(*line), "the folder read is not valid UTF-16");
        Check(!line->contains(u'\r') && !line->contains(u'\n'), "the folder read holds a line break");
        Check(*line == text::DecodeText(bytes.left(end)), "the folder read is not the first line");
    }

    // The same bytes as a folder name, written and read back.
    const QString folder = QString::fromUtf8(bytes);
    if (folders::WriteFolder(path, folder)) {
        const std::optional<QString> back = folders::ReadFirstLine(path);
        const QString written = QDir::toNativeSeparators(folder);
        Check(written.isEmpty() ? !back : back == written, "a folder written did not read back as itself");
    } else {
        Check(folders::ReadFirstLine(path) == line, "a folder that was not written changed the file");
    }
    return 0;
}
