/*
 * Names the mail client "Posta" in notices to the user.
 */
#include "platform/clientname/ClientName.h"

namespace clientname {

QString MailClientName()
{
    return QStringLiteral("Posta");
}

} // namespace clientname
