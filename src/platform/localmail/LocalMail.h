#pragma once

#include "platform/localmail/SendAndReceive.h"

#include <string>
#include <vector>

// The local mail client that "Outlook.Application" gives on Linux: the object
// model over the store (platform/maildir), the messages (platform/mime) and
// the ways they leave (platform/transport).
//
// Store: a Maildir++ tree at $MAILDIR, or ~/Maildir when unset, read when the
// application is created. The Inbox is the root; .Drafts, .Outbox and .Sent
// are created on first use. Save writes the item into .Drafts/cur (flags DS);
// Send saves it again when it changed since, then moves it to .Outbox/new.
// An item's first Save returns once the message is written: its fsync and
// rename, and the move of a Send that follows, are the committer's
// (platform/maildir/Committer.h), and the item's Unfinished() waits for them.
// Showing a folder and SendAndReceive() (SendAndReceive.h), which delivers the
// Outbox, first wait for every message handed over.
//
// Settings, all optional, read afresh by each operation that needs them:
// $XDG_CONFIG_HOME/spedisci-email/mailclient.ini (or ~/.config/...), keys in
// a [mailclient] group or before any group:
//   from = Ufficio <ufficio@example.it>      sender of every message
//   reader = neomutt -f                     shows a folder; its path is added as the last argument
//   sendmail = /usr/sbin/sendmail -oi       reads one message on stdin (the default); Posta adds -f and the recipients
//   imap = imaps://posta.example.it:993     drafts and sent copies also in the account (ServerCopies.h),
//                                           its INBOX received (Receiving.h)
// Commands are split as a shell would split them but run without a shell.
namespace localmail {

// Registers the local mail client under "Outlook.Application".
void Register();

// The Maildir root the next application will use.
std::string StoreRoot();

} // namespace localmail
