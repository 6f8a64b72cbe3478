/*
 * Fixed Italian wordings for the build that names Outlook; the functions keep no state.
 */
#include "platform/clientname/ClientName.h"

namespace clientname {

QString MailClientName()
{
    return QStringLiteral("OutLook");
}

QString NotStartedSentence()
{
    return QStringLiteral("Microsoft Outlook non è installato o non si avvia: nessun messaggio è stato creato.");
}

QString GoneSentence(int made, int total)
{
    // The first arg fills %1, so made precedes total: "creati 2 di 5".
    return QStringLiteral("Outlook si è chiuso durante l'invio: messaggi creati %1 di %2; gli altri non sono stati creati.")
        .arg(made)
        .arg(total);
}

} // namespace clientname
