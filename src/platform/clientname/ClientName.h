#pragma once

#include <QString>

namespace clientname {

// The mail client as the program's notices name it to the user: "OutLook"
// on Windows, as the notices always spelled it; "Posta" where the local mail
// client stands in for it.
QString MailClientName();

} // namespace clientname
