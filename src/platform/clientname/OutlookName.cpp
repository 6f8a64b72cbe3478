/*
 * Names the mail client "OutLook" in notices, with a capital L.
 */
#include "platform/clientname/ClientName.h"

namespace clientname {

QString MailClientName()
{
    return QStringLiteral("OutLook");
}

} // namespace clientname
