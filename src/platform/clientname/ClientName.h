#pragma once

#include <QString>

namespace clientname {

// The mail client as the program's notices name it to the user: "OutLook"
// on Windows, as the notices always spelled it; "Posta" where the local mail
// client stands in for it.
QString MailClientName();

// The one sentence of a send that found no mail client to start: nothing was created.
QString NotStartedSentence();
// The one sentence of a send whose mail client went away in the middle: made of total were created.
QString GoneSentence(int made, int total);

} // namespace clientname
