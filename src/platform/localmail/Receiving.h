#pragma once

#include <functional>
#include <string>

// Receiving from the IMAP account's INBOX (the imap setting) into the store's
// root Inbox: the messages that arrived since the last run, byte for byte,
// left on the server with their \Seen flags as they were. Known by
// (UIDVALIDITY, UID) in ReceiveState.h, so none comes twice; after a changed
// UIDVALIDITY, or on another account, a message already received is known by
// its Message-ID and size. The first run takes only the last ricevi-giorni
// days; a message larger than ricevi-massimo comes as a stand-in with its
// header only (DownloadWhole fetches it). Each file is named
// "<unique>,R=<uidvalidity>.<uid>", so that a run killed between a message's
// arrival and its record finds it there.
namespace localmail {

struct ReceiveReport {
    bool attempted = false; // an IMAP account is set
    int arrived = 0;        // messages put into the Inbox now
    int headersOnly = 0;    // of those, stand-ins of messages too large
    std::string failed;     // why receiving stopped ("" when it did not): the rest comes next run
};

// The header naming what a stand-in stands for: "<uidvalidity> <uid> <size>".
inline constexpr const char* StandInHeader = "X-Posta-Da-Scaricare";

// Receives under the send lock that the caller holds; progress(done, total)
// after each message. Never throws mailclient::Error: a failure is in the report.
ReceiveReport Receive(const std::string& root, const std::function<void(int done, int total)>& progress = {});

// The whole message for the stand-in at path (a message of the root Inbox
// with StandInHeader), fetched from the account and put in the stand-in's
// place under the same name. Takes the send lock (throws maildir::Busy);
// throws mailclient::Error saying why it cannot (the server, or the message
// gone from it).
void DownloadWhole(const std::string& path);

// Whether the message at path is a stand-in that DownloadWhole can fetch.
bool IsStandIn(const std::string& path);

} // namespace localmail
