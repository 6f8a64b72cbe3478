#pragma once

#include "platform/mime/ReportMatch.h"

#include <string>

namespace localmail {

// The Sent folder's messages by Message-ID, for matching what comes back.
// What each message's header says is kept in a small file in the folder
// ("posta-id", beside cur, new and tmp, where no Maildir reader takes it for a
// message), by unique name: only the messages not in it yet are read, their
// header alone. Called by the run, which holds the send lock. A file that
// cannot be read or written is made again or done without.
mime::SentIndex LoadSentIndex(const std::string& root);

} // namespace localmail
