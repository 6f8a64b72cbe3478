#include "dispatch/Dispatch.h"

#include "dispatch/NameIndex.h"
#include "mail/EmailMessage.h"
#include "platform/clientname/ClientName.h"

#include <QDir>

#include <optional>
#include <string>

namespace dispatch {
namespace {

using EmailMessage::ComposeResult;

const QString kNoFileForOffice = QStringLiteral("nessun file con il codice della sede: messaggio senza allegato");

// With the platform's separator, as the user's paths read; a root already ends with one.
QString JoinPath(const QString& folder, const QString& name)
{
    // With "/" as separator, "/" and "a.pdf" give "/a.pdf", while "/tmp" and "a.pdf" give
    // "/tmp/a.pdf".
    const QString native = QDir::toNativeSeparators(folder);
    return native.endsWith(QDir::separator()) ? native + name : native + QDir::separator() + name;
}

QString FromUtf8(const std::string& text)
{
    return QString::fromStdString(text);
}

// A line of the list as the report names it: long enough to be recognised, short enough to read.
QString Shortened(const QString& line)
{
    constexpr qsizetype kShown = 80;
    if (line.size() <= kShown)
        return line;
    // If the 80th unit is the first half of a surrogate pair, the cut moves back to 79 units, so
    // that no half character is left at the end.
    qsizetype cut = kShown;
    if (line.at(cut - 1).isHighSurrogate())
        --cut;
    return line.left(cut) + QStringLiteral("...");
}

QString Describe(const ComposeResult& result)
{
    const QString cause = FromUtf8(result.operation) + QStringLiteral(": ") + FromUtf8(result.message);
    // Saved but not submitted: the draft exists, so sending it again would duplicate it.
    if (result.saved)
        return QStringLiteral("salvato ma non trasmesso: ") + cause;
    return QStringLiteral("non formato: ") + cause;
}

// A client that would not start after some messages were made had been there: it went away.
ClientStop StopFor(EmailMessage::ClientLost lost, int composed)
{
    if (lost == EmailMessage::ClientLost::No)
        return ClientStop::None;
    return lost == EmailMessage::ClientLost::NotStarted && composed == 0 ? ClientStop::NotStarted : ClientStop::Gone;
}

SendReport Begin(const std::vector<Recipient>& recipients)
{
    SendReport report;
    report.selected = static_cast<int>(recipients.size());
    const EmailMessage::ShowResult shown = EmailMessage::ShowMailInbox();
    if (!shown.ok)
        report.inboxError = FromUtf8(shown.operation) + QStringLiteral(": ") + FromUtf8(shown.message);
    if (!recipients.empty())
        report.clientStop = StopFor(shown.clientLost, 0);
    return report;
}

// Composes each recipient's message with compose(recipient, attachmentMissing).
// The mail client may still be storing the last messages when the loop ends:
// each result is settled, in list order, before the report is made.
// A mail client that cannot be started or went away stops the loop at once:
// asking it again for each of the others would only fail as many times.
template <typename Compose>
void ForEachRecipient(const std::vector<Recipient>& recipients, const Progress& progress, SendReport& report,
                      Compose compose)
{
    struct Handled {
        const Recipient* recipient;
        std::optional<ComposeResult> result; // none when the line was refused
        bool attachmentMissing = false;
    };
    if (report.clientStop != ClientStop::None)
        return;
    std::vector<Handled> handled;
    EmailMessage::ClientLost lost = EmailMessage::ClientLost::No;
    const int total = static_cast<int>(recipients.size());
    for (int done = 0; done < total && lost == EmailMessage::ClientLost::No; ++done) {
        const Recipient& recipient = recipients[static_cast<size_t>(done)];
        if (progress && !progress(done, total, recipient)) {
            report.cancelled = true;
            break;
        }
        if (!recipient.refused.isEmpty()) {
            handled.push_back({&recipient, std::nullopt, false});
            continue;
        }
        bool attachmentMissing = false;
        ComposeResult result = compose(recipient, attachmentMissing);
        lost = result.clientLost;
        handled.push_back({&recipient, std::move(result), attachmentMissing});
    }
    for (Handled& one : handled) {
        if (!one.result) {
            report.problems.push_back({*one.recipient, one.recipient->refused});
            continue;
        }
        EmailMessage::Settle(*one.result);
        if (!one.result->Composed()) {
            report.problems.push_back({*one.recipient, Describe(*one.result)});
            continue;
        }
        ++report.composed;
        if (one.attachmentMissing) {
            ++report.withoutAttachment;
            report.problems.push_back({*one.recipient, kNoFileForOffice});
        }
    }
    report.clientStop = StopFor(lost, report.composed);
}

// An empty attachmentPath stands for a message without a file, which is how SendPerOffice uses it.
// The texts are handed over as UTF-8, the encoding FromUtf8 reads back.
ComposeResult Compose(const Recipient& recipient, const Message& message, const QString& attachmentPath)
{
    return EmailMessage::ComposeMail(recipient.address.toStdString(), message.subject.toStdString(),
                                     message.body.toStdString(), QDir::toNativeSeparators(attachmentPath).toStdString(),
                                     message.highPriority,
                                     message.sendWithoutReview);
}

} // namespace

bool SendReport::AllComposedAsAsked() const
{
    return !cancelled && !noAttachment && clientStop == ClientStop::None && problems.empty() && composed == selected;
}

bool SendReport::NothingToTell() const
{
    // An Inbox that could not be shown and a code found in several names leave the send itself
    // successful, but the user must still hear of them.
    return AllComposedAsAsked() && inboxError.isEmpty() && severalFiles.empty();
}

SendReport SendPerOffice(const std::vector<Recipient>& recipients, const QStringList& fileNames,
                         const QString& folder, const Message& message, const Progress& progress)
{
    // The index is built once, before the loop, from the codes of all the recipients, so each
    // lookup inside the lambda is normally just a hash lookup.
    SendReport report = Begin(recipients);
    QStringList codes;
    codes.reserve(static_cast<qsizetype>(recipients.size()));
    for (const Recipient& recipient : recipients)
        codes.append(recipient.siteCode);
    const NameIndex index(fileNames, codes);

    ForEachRecipient(recipients, progress, report, [&](const Recipient& recipient, bool& attachmentMissing) {
        const int file = index.FirstMatch(recipient.siteCode);
        attachmentMissing = file < 0;
        // A second match exists only where there is a first, so file is a valid position here. An
        // empty site code matches every name, so with two or more files its office is listed too.
        // The entry is made before composing, and stays even if the message then fails.
        if (index.SecondMatch(recipient.siteCode) >= 0)
            report.severalFiles.push_back({recipient, fileNames.at(file)});
        const QString path = attachmentMissing ? QString() : JoinPath(folder, fileNames.at(file));
        return Compose(recipient, message, path);
    });
    return report;
}

SendReport SendOneFile(const std::vector<Recipient>& recipients, const QString& selectedFilePath,
                       const Message& message, const Progress& progress)
{
    SendReport report = Begin(recipients);
    // A path of spaces would compose messages without the file and still look like success.
    if (selectedFilePath.trimmed().isEmpty()) {
        // progress is not called and problems stays empty on this path, so this flag is what tells
        // the caller why composed is 0.
        report.noAttachment = true;
        return report;
    }
    ForEachRecipient(recipients, progress, report, [&](const Recipient& recipient, bool&) {
        return Compose(recipient, message, selectedFilePath);
    });
    return report;
}

SendReport SendSelectedFiles(const std::vector<Recipient>& recipients, const QString& folder,
                             const QStringList& selectedNames, const Message& message, const Progress& progress)
{
    SendReport report = Begin(recipients);
    std::vector<std::string> names;
    names.reserve(static_cast<size_t>(selectedNames.size()));
    for (const QString& name : selectedNames)
        names.push_back(name.toStdString());
    // These texts are the same for every recipient, so they are converted once, outside the loop.
    const std::string subject = message.subject.toStdString();
    const std::string body = message.body.toStdString();
    const std::string folderPath = QDir::toNativeSeparators(folder).toStdString();

    ForEachRecipient(recipients, progress, report, [&](const Recipient& recipient, bool&) {
        return EmailMessage::ComposeMailWithFiles(recipient.address.toStdString(), subject, body,
                                                  message.highPriority, message.sendWithoutReview, folderPath, names);
    });
    // The lambda never sets the missing flag, so the loop has counted no message without a file.
    // With no names, that is every composed message, and their number is known only after the
    // loop.
    if (names.empty())
        report.withoutAttachment = report.composed;
    return report;
}

QString ProblemReportText(const SendReport& report, int shownLines)
{
    QStringList summary;
    if (report.clientStop == ClientStop::NotStarted) {
        summary << clientname::NotStartedSentence();
    } else if (report.clientStop == ClientStop::Gone) {
        summary << clientname::GoneSentence(report.composed, report.selected);
    } else {
        if (report.cancelled)
            summary << QStringLiteral("Invio interrotto dall'utente.");
        QString counts = QStringLiteral("Messaggi formati: %1 di %2").arg(report.composed).arg(report.selected);
        if (report.withoutAttachment > 0)
            counts += QStringLiteral(", di cui %1 senza allegato").arg(report.withoutAttachment);
        summary << counts + u'.';
    }

    QStringList lines;
    if (!report.inboxError.isEmpty())
        lines << QStringLiteral("La Posta in arrivo non è stata mostrata: %1").arg(report.inboxError);
    if (!report.problems.empty()) {
        lines << (report.composed > 0 ? QStringLiteral("Alcuni messaggi non sono stati formati come richiesto:")
                                      : QStringLiteral("Nessun messaggio è stato formato come richiesto:"));
        for (const Problem& problem : report.problems) {
            const Recipient& recipient = problem.recipient;
            // The code is quoted as it stands: its spaces take part in the match. A refused
            // entry's cut address would mislead: the line is named instead.
            if (!recipient.refused.isEmpty())
                lines << QStringLiteral("Sede \"%1\", riga \"%2\": %3").arg(recipient.siteCode, Shortened(recipient.entry), problem.what);
            else
                lines << QStringLiteral("Sede \"%1\", indirizzo \"%2\": %3")
                             .arg(recipient.siteCode, recipient.address.trimmed(), problem.what);
        }
    }
    if (!report.severalFiles.empty()) {
        lines << QStringLiteral("Sedi con più file che ne contengono il codice (è stato allegato il primo):");
        for (const FileChoice& choice : report.severalFiles) {
            lines << QStringLiteral("Sede \"%1\", indirizzo \"%2\": allegato \"%3\"")
                         .arg(choice.recipient.siteCode, choice.recipient.address.trimmed(), choice.fileName);
        }
    }
    if (shownLines >= 0 && report.clientStop != ClientStop::None)
        lines.clear();
    // What the send came to stays first and in view however long the list below it, and
    // however long its lines: the box wraps them, so the shown part is held to some rows.
    if (shownLines >= 0) {
        constexpr qsizetype kShownCharacters = 1200;
        qsizetype kept = 0, characters = 0;
        while (kept < lines.size() && kept < shownLines
               && (kept == 0 || characters + lines.at(kept).size() <= kShownCharacters))
            characters += lines.at(kept++).size();
        if (kept + 1 < lines.size()) {
            const qsizetype more = lines.size() - kept;
            lines = lines.mid(0, kept);
            lines << QStringLiteral("... e altre %1 righe (vedi i dettagli)").arg(more);
        }
    }
    if (lines.isEmpty())
        return summary.join(u'\n');
    return summary.join(u'\n') + QStringLiteral("\n\n") + lines.join(u'\n');
}

} // namespace dispatch
