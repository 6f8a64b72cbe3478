/*
 * Writes the outcomes of sent messages to a CSV file from the command line. Parse turns the
 * arguments into a file name and an optional day, or throws the words to show. EsitiCommand then
 * opens the outcomes, reads the sent folder, builds the rows and hands them to WriteCsv under a
 * header. A stage that fails says why on err and returns at once, so the later ones can rely on
 * it.
 */
#include "posta/EsitiCommand.h"

#include "posta/CsvFile.h"
#include "posta/EsitiRows.h"
#include "posta/MailStore.h"
#include "platform/localmail/LocalMail.h"
#include "platform/localmail/RunWords.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <string>

namespace posta {
namespace {

const char* const Usage = "Uso: Posta --esiti FILE.csv [--giorno AAAA-MM-GG]";

struct EsitiArguments {
    QString file;
    std::optional<QDate> day;
};

// Throws the words to say, usage included, on bad arguments.
EsitiArguments Parse(int argc, char** argv)
{
    EsitiArguments arguments;
    bool hasFile = false, hasDay = false;
    // Takes the value after the '=' or, when the argument is the bare name, from the next
    // argument, moving i so that the loop does not read it again as an option. For
    // "--giorno=2024-05-03" the name has 8 characters, so the value starts at 9.
    auto value = [&](int& i, const std::string& argument, const std::string& name, bool& seen) {
        if (seen)
            throw std::string("\"" + name + "\" è dato due volte.");
        seen = true;
        if (argument.size() > name.size())
            return QString::fromLocal8Bit(argument.substr(name.size() + 1));
        if (i + 1 >= argc)
            throw std::string("Manca il valore di \"" + name + "\".");
        return QString::fromLocal8Bit(argv[++i]);
    };
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--esiti" || argument.starts_with("--esiti=")) {
            arguments.file = value(i, argument, "--esiti", hasFile);
        } else if (argument == "--giorno" || argument.starts_with("--giorno=")) {
            const QString text = value(i, argument, "--giorno", hasDay);
            const QDate day = QDate::fromString(text, "yyyy-MM-dd");
            if (!day.isValid())
                throw std::string("Giorno non valido: \"" + text.toStdString() + "\" (si scrive AAAA-MM-GG).");
            arguments.day = day;
        } else {
            throw std::string("Argomento non riconosciuto: \"" + argument + "\".");
        }
    }
    // Covers a missing "--esiti" as well as an empty value, as in "--esiti=".
    if (arguments.file.isEmpty())
        throw std::string("Manca il file CSV da scrivere.");
    return arguments;
}

} // namespace

bool IsEsiti(int argc, char** argv)
{
    // The option counts in any position, so the day may come first; Parse judges the rest.
    for (int i = 1; i < argc; ++i)
        if (const std::string argument = argv[i]; argument == "--esiti" || argument.starts_with("--esiti="))
            return true;
    return false;
}

int EsitiCommand(int argc, char** argv, std::FILE* err)
{
    auto say = [err](const QString& text) {
        std::fputs((text + "\n").toLocal8Bit().constData(), err);
        std::fflush(err);
    };
    EsitiArguments arguments;
    try {
        arguments = Parse(argc, argv);
    } catch (const std::string& why) {
        say(QString::fromStdString(why) + "\n" + Usage);
        return localmail::ExitSettings;
    }
    const QString root = QFile::decodeName(localmail::StoreRoot().c_str());
    // A store without cur is an error, while one with nothing sent still gives a file, holding
    // just the header.
    if (!QFileInfo(root + "/cur").isDir()) {
        say(QString("La cartella di posta \"%1\" non c'è: nessun esito da scrivere.").arg(root));
        return localmail::ExitJournal;
    }
    SentOutcomes outcomes(root);
    if (!outcomes.Problem().isEmpty()) {
        say(outcomes.Problem());
        return localmail::ExitJournal;
    }
    // Kept in a variable because ByDate gives pointers to these entries, which must outlive their
    // use.
    const Entries sent = ReadFolderEntries(MailStore(root).FolderPath(Sent));
    EsitiChoice choice;
    choice.day = arguments.day;
    const std::vector<EsitoRow> rows = EsitiRowsOf(ByDate(sent), outcomes, choice, QDateTime::currentSecsSinceEpoch());
    QList<QStringList> table{EsitiHeader()};
    int failed = 0;
    for (const EsitoRow& row : rows) {
        table.append(EsitiCells(row));
        failed += row.failed;
    }
    QString why;
    if (!WriteCsv(arguments.file, table, &why)) {
        say(why);
        return localmail::ExitJournal;
    }
    // as the Esiti view counts them: right for one as for many
    say(QString("Esiti scritti in \"%1\". Destinatari: %2, non consegnati: %3.")
            .arg(arguments.file)
            .arg(rows.size())
            .arg(failed));
    // The file has been written in both cases; the status reflects only the rows chosen, so a
    // failure on another day does not count.
    return failed > 0 ? localmail::ExitRefused : localmail::ExitEmpty;
}

} // namespace posta
