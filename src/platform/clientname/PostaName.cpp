/*
 * Defines the same three functions as OutlookName.cpp, so a program links only one of them.
 */
#include "platform/clientname/ClientName.h"

namespace clientname {

QString MailClientName()
{
    return QStringLiteral("Posta");
}

QString NotStartedSentence()
{
    return QStringLiteral("Posta non è installata o non si avvia: nessun messaggio è stato creato.");
}

QString GoneSentence(int made, int total)
{
    // Counts go in order: 0 and 3 read "creati 0 di 3".
    return QStringLiteral("Posta si è chiusa durante l'invio: messaggi creati %1 di %2; gli altri non sono stati creati.")
        .arg(made)
        .arg(total);
}

} // namespace clientname
