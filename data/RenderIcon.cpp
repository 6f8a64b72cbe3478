// Renders the window icon into a hicolor icon tree: ROOT/<size>x<size>/apps/NAME.png.
#include "app/WindowIcon.h"

#include <QDir>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    // Qt takes out the options it handles itself, so the arguments are read from app and not from
    // argv.
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "uso: RenderIcon CARTELLA NOME DIMENSIONE...\n");
        return 2;
    }
    const QString root = args[1];
    const QString name = args[2];
    for (const QString& sizeText : args.mid(3)) {
        bool ok = false;
        const int size = sizeText.toInt(&ok);
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(root).arg(size);
        const QString file = folder + '/' + name + ".png";
        // The tests run left to right, so a size such as "48x" or 0 stops here before its folder
        // is made. Icons already written for earlier sizes stay.
        if (!ok || size <= 0 || !QDir().mkpath(folder) || !DrawWindowIcon(size).save(file, "PNG")) {
            std::fprintf(stderr, "RenderIcon: impossibile scrivere %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
