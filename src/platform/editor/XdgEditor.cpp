#include "platform/editor/TextEditor.h"

#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <memory>

namespace editor {

namespace {

// The graphical text editors Debian ships, tried in this order when the desktop's opener fails.
const char* const kGraphicalEditors[] = {"gnome-text-editor", "gedit", "kate", "mousepad", "xed", "pluma"};

// A start that fails sooner than this did not open the file; a later failure
// comes after the user saw the editor, and is only told.
constexpr qint64 kQuickFailureMs = 5000;

// xdg-open's status when the file itself cannot be read: another editor would not help.
constexpr int kXdgFileMissing = 2;

struct Attempt {
    QString name;
    QString program;
    QStringList arguments;
};

// The exit statuses that xdg-open documents.
QString XdgExitReason(int status)
{
    switch (status) {
    case 1:
        return QStringLiteral("xdg-open non ha accettato la riga di comando (stato 1).");
    case kXdgFileMissing:
        return QStringLiteral("il file non esiste o non si può leggere (stato 2).");
    case 3:
        return QStringLiteral("manca un programma necessario: nessun editor di testo è disponibile (stato 3).");
    case 4:
        return QStringLiteral("il programma per i file di testo non è riuscito ad aprirlo (stato 4).");
    default:
        return QStringLiteral("xdg-open è terminato con lo stato %1.").arg(status);
    }
}

QString ExitReason(const Attempt& attempt, int status)
{
    if (attempt.name == QLatin1String("xdg-open"))
        return XdgExitReason(status);
    return QStringLiteral("%1 è terminato con lo stato %2.").arg(attempt.name).arg(status);
}

// The desktop's opener, then $VISUAL and $EDITOR in a terminal emulator, then
// the graphical editors; only those that are installed. notes, when given, gets
// why a variable that is set was passed over.
QList<Attempt> Attempts(const QString& argument, QStringList* notes = nullptr)
{
    QList<Attempt> attempts;
    if (const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open")); !opener.isEmpty())
        attempts.append({QStringLiteral("xdg-open"), opener, {argument}});

    // Debian's name for whichever terminal emulator is installed; it takes "-e command arguments…".
    const QString terminal = QStandardPaths::findExecutable(QStringLiteral("x-terminal-emulator"));
    QStringList commandsSeen;
    for (const char* variable : {"VISUAL", "EDITOR"}) {
        const QString value = qEnvironmentVariable(variable).trimmed();
        // Split as a shell would split it, but never run through one.
        const QStringList command = QProcess::splitCommand(value);
        if (command.isEmpty() || commandsSeen.contains(value))
            continue;
        commandsSeen.append(value);
        if (terminal.isEmpty()) {
            if (notes)
                notes->append(QStringLiteral("%1 (\"%2\") si apre in un emulatore di terminale, e non ce n'è uno: "
                                             "installarne uno, per esempio con \"sudo apt install xterm\".")
                                  .arg(QLatin1String(variable), value));
            continue;
        }
        attempts.append({QStringLiteral("%1 (%2)").arg(QLatin1String(variable), command.first()), terminal,
                         QStringList{QStringLiteral("-e")} + command + QStringList{argument}});
    }

    for (const char* name : kGraphicalEditors) {
        if (const QString program = QStandardPaths::findExecutable(QLatin1String(name)); !program.isEmpty())
            attempts.append({QLatin1String(name), program, {argument}});
    }
    return attempts;
}

// Tries each editor in turn until one opens the file; tells onFailure when none did.
class EditorStarter {
public:
    EditorStarter(QList<Attempt> attempts, FailureHandler onFailure)
        : attempts_(std::move(attempts)), onFailure_(std::move(onFailure))
    {
    }

    static void Run(std::shared_ptr<EditorStarter> self) { self->StartNext(self); }

private:
    void StartNext(const std::shared_ptr<EditorStarter>& self)
    {
        if (next_ >= attempts_.size()) {
            Fail(reasons_ + QStringList{NoEditorAdvice()});
            return;
        }
        const Attempt attempt = attempts_.at(next_++);
        // Watched through signals, never waited for: an editor stays until the user closes it.
        // Left without a parent so that quitting the program does not kill it.
        auto* process = new QProcess;
        process->setProgram(attempt.program);
        process->setArguments(attempt.arguments);
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        process->setStandardInputFile(QProcess::nullDevice());
        auto clock = std::make_shared<QElapsedTimer>();
        QObject::connect(process, &QProcess::finished, process,
                         [self, process, attempt, clock](int exitCode, QProcess::ExitStatus exitStatus) {
                             process->deleteLater();
                             if (exitStatus == QProcess::NormalExit && exitCode == 0)
                                 return;
                             const QString reason = exitStatus == QProcess::CrashExit
                                 ? QStringLiteral("%1 si è interrotto in modo anomalo.").arg(attempt.name)
                                 : ExitReason(attempt, exitCode);
                             const bool fileMissing = attempt.name == QLatin1String("xdg-open")
                                 && exitStatus == QProcess::NormalExit && exitCode == kXdgFileMissing;
                             if (fileMissing || clock->elapsed() >= kQuickFailureMs) {
                                 self->Fail({reason});
                                 return;
                             }
                             self->reasons_.append(reason);
                             self->StartNext(self);
                         });
        QObject::connect(process, &QProcess::errorOccurred, process,
                         [self, process, attempt](QProcess::ProcessError error) {
                             // A crash is told by finished as well.
                             if (error != QProcess::FailedToStart)
                                 return;
                             process->deleteLater();
                             self->reasons_.append(QStringLiteral("impossibile avviare %1: %2.")
                                                       .arg(attempt.name, process->errorString()));
                             self->StartNext(self);
                         });
        clock->start();
        process->start();
    }

    void Fail(const QStringList& lines)
    {
        if (onFailure_)
            onFailure_(lines.join(u'\n'));
    }

    QList<Attempt> attempts_;
    FailureHandler onFailure_;
    qsizetype next_ = 0;
    QStringList reasons_;
};

} // namespace

bool StartTextEditor(const QString& path, FailureHandler onFailure)
{
    if (path.isEmpty())
        return false;
    // A leading '-' would be read as an option; "./" names the same file.
    const QString argument = path.startsWith(u'-') ? QStringLiteral("./") + path : path;
    QList<Attempt> attempts = Attempts(argument);
    if (attempts.isEmpty())
        return false;
    EditorStarter::Run(std::make_shared<EditorStarter>(std::move(attempts), std::move(onFailure)));
    return true;
}

QString NoEditorAdvice()
{
    QStringList advice;
    Attempts(QString(), &advice);
    QString install = QStringLiteral("Nessun editor di testo si è avviato: installarne uno, per esempio con "
                                     "\"sudo apt install mousepad\" (oppure gnome-text-editor, gedit, kate, xed, "
                                     "pluma)");
    if (qEnvironmentVariable("VISUAL").trimmed().isEmpty())
        install += QStringLiteral(", o indicarne uno nella variabile VISUAL");
    advice.append(install + u'.');
    return advice.join(u'\n');
}

} // namespace editor
