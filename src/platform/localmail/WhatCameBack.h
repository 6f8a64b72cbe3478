#pragma once

#include "platform/localmail/SendAndReceive.h"
#include "platform/maildir/Outcomes.h"

#include <string>

namespace localmail {

// The run's match phase: each message of the Inbox not examined yet is read;
// a report (Report.h) is matched against the Sent folder's Message-IDs and
// what it says of each recipient recorded in the outcome store, before the
// report counts as matched; one that concerns nothing sent from here is kept
// and recorded "non abbinata"; ordinary mail is left alone. Nothing is moved
// or changed in the Inbox. Throws maildir::JournalError when the outcome store
// cannot be written: what was recorded before stands, the rest waits.
void MatchWhatCameBack(const std::string& root, maildir::OutcomeStore& store, ReceiveReport& received);

} // namespace localmail
