// PreparaEsempio: the files of the example that scripts/example makes, and the
// example's mail settings that scripts/example-server points at its test server.
//   PreparaEsempio file CARTELLA        makes what is missing: the list, one PDF per office,
//                                       the memory files, the settings, the Maildir
//   PreparaEsempio porta N CARTELLA     the example's settings send to 127.0.0.1:N, without STARTTLS
// The PDFs come from Qt's own writer and the settings from the program's own reader and
// writer, so the example holds exactly what the two programs read.
#include "platform/mailclient/MailClient.h"
#include "platform/transport/Settings.h"

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace {

constexpr const char* Usage = "Uso: PreparaEsempio file CARTELLA  oppure  PreparaEsempio porta N CARTELLA";
constexpr int DefaultPort = 2525;

struct Office {
    const char* code;    // columns 1-5 of the list
    const char* name;    // what the address shows, and the file's title
    const char* address;
};

const Office Offices[] = {
    {"RM001", "Sede di Roma", "roma@sedi.example"},
    {"MI002", "Sede di Milano", "milano@sedi.example"},
    {"NA003", "Sede di Napoli", "napoli@sedi.example"},
    {"FC004", "Sede di Forlì", "forli@sedi.example"},
    {"BA005", "Sede di Bari", "bari@sedi.example"},
};

void Fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

// Written beside and renamed into place: a file is there whole or not at all.
void Save(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        Fail(QString("Impossibile scrivere \"%1\": %2").arg(path, file.errorString()));
}

void MakeFolder(const QString& path)
{
    if (!QDir().mkpath(path))
        Fail(QString("Impossibile creare la cartella \"%1\".").arg(path));
}

// A folder made here is its owner's only; one already there is left as it is.
void MakePrivateFolder(const QString& path)
{
    if (QFileInfo(path).isDir())
        return;
    MakeFolder(path);
    if (!QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        Fail(QString("Impossibile rendere privata la cartella \"%1\".").arg(path));
}

// The list as an office keeps it: code, three spaces, the address from column 9; CR LF.
void WriteList(const QString& path)
{
    QByteArray list;
    for (const Office& office : Offices)
        list += QString("%1   %2 <%3>\r\n").arg(office.code, QString::fromUtf8(office.name), office.address).toUtf8();
    Save(path, list);
}

// One A4 page naming the office, the text searchable in any reader.
void WritePdf(const QString& path, const Office& office)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        Fail(QString("Impossibile scrivere \"%1\": %2").arg(path, file.errorString()));
    const QString title = QString("Rendiconto: %1 (%2)").arg(QString::fromUtf8(office.name), office.code);
    {
        QPdfWriter pdf(&file);
        pdf.setPageSize(QPageSize(QPageSize::A4));
        pdf.setResolution(72); // one unit a point, as the page's own measures go
        pdf.setTitle(title);
        pdf.setCreator("SpedisciEmail");
        QPainter painter(&pdf);
        QFont font("Liberation Sans");
        font.setStyleHint(QFont::SansSerif);
        font.setPointSize(20);
        painter.setFont(font);
        painter.drawText(QPointF(0, 40), title);
        font.setPointSize(12);
        painter.setFont(font);
        painter.drawText(QPointF(0, 70), "Documento di prova di SpedisciEmail.");
        if (!painter.end())
            Fail(QString("Impossibile scrivere il PDF \"%1\".").arg(path));
    }
    if (!file.commit())
        Fail(QString("Impossibile scrivere \"%1\": %2").arg(path, file.errorString()));
}

// The settings of the example folder, through the same reader and writer as the programs';
// unknown keys and comments stay.
void PointSettingsAt(int port)
{
    transport::Settings settings = transport::ReadSettings();
    if (settings.from.empty())
        settings.from = "Ufficio di prova <prova@sedi.example>";
    settings.smtp = "smtp://127.0.0.1:" + std::to_string(port);
    settings.smtpStartTls = false; // the test server speaks plain SMTP, on this computer only
    transport::WriteSettings(settings);
}

void MakeFiles(const QString& folder)
{
    MakeFolder(folder);
    if (!QFileInfo::exists(folder + "/ListaEmail.txt"))
        WriteList(folder + "/ListaEmail.txt");
    const QString files = folder + "/allegati";
    MakeFolder(files);
    for (const Office& office : Offices) {
        const QString pdf = QString("%1/Rendiconto-%2.pdf").arg(files, office.code);
        if (!QFileInfo::exists(pdf))
            WritePdf(pdf, office);
    }
    // The folder each attachment browser shows at start: one line, CR LF.
    for (const char* memory : {"/Dir1.log", "/Dir2.log"})
        if (!QFileInfo::exists(folder + memory))
            Save(folder + memory, QFile::encodeName(files) + "\r\n");
    // Nothing leaves until the test server listens on the port named here.
    const QString settings = QString::fromStdString(transport::SettingsPath());
    if (!QFileInfo::exists(settings)) {
        MakeFolder(QFileInfo(settings).absolutePath());
        Save(settings, "# Impostazioni dell'esempio: inviano solo al server di prova (server-di-prova).\n");
        PointSettingsAt(DefaultPort);
    }
    // Private, whatever the umask: the store refuses a Maildir that others may write into.
    for (const char* part : {"", "/cur", "/new", "/tmp"})
        MakePrivateFolder(folder + "/Maildir" + part);
}

int Port(const QString& text)
{
    bool ok = false;
    const int port = text.toInt(&ok);
    if (!ok || port < 1 || port > 65535)
        Fail(QString("Porta non valida: %1 (un numero da 1 a 65535).").arg(text));
    return port;
}

} // namespace

int main(int argc, char** argv)
{
    // Qt's own notices (no XDG_RUNTIME_DIR, font fallbacks) say nothing to the user of a script.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    });
    // Fonts for the PDFs need a GUI application, never a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList arguments = QGuiApplication::arguments().mid(1);
    try {
        const bool files = arguments.size() == 2 && arguments[0] == "file";
        const bool port = arguments.size() == 3 && arguments[0] == "porta";
        if (!files && !port) {
            std::fprintf(stderr, "%s\n", Usage);
            return 2;
        }
        const QString folder = QDir::cleanPath(QFileInfo(arguments.last()).absoluteFilePath());
        // The example's own settings, never the user's.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder + "/config"));
        if (files)
            MakeFiles(folder);
        else
            PointSettingsAt(Port(arguments[1]));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
