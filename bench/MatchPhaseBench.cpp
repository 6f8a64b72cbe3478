// The outbox run's match phase on a real store: 100,000 messages in the Sent
// folder and 10,000 delivery reports in the Inbox. The first run reads each sent
// message's header once into the folder's Message-ID file; the next runs read
// that file and only what is new. Run with MAILDIR unset: the store is made in
// a temporary folder and removed.
#include "platform/localmail/SentIds.h"
#include "platform/localmail/WhatCameBack.h"
#include "platform/maildir/Outcomes.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr int SentCount = 100000;
constexpr int ReportCount = 10000;

std::string Id(int i)
{
    return "20270102." + std::to_string(i) + ".sede@ufficio.example";
}

std::string Office(int i)
{
    return "sede" + std::to_string(i) + "@sedi.example";
}

std::string Bounce(int i)
{
    return "From: MAILER-DAEMON@mx.example\nSubject: Undelivered Mail Returned to Sender\nMessage-ID: <b" + std::to_string(i)
        + "@mx.example>\nMIME-Version: 1.0\nContent-Type: multipart/report; report-type=delivery-status; boundary=\"B\"\n\n"
          "--B\nContent-Type: text/plain\n\nI'm sorry to have to inform you...\n"
          "--B\nContent-Type: message/delivery-status\n\nReporting-MTA: dns; mx.example\n\nFinal-Recipient: rfc822; "
        + Office(i) + "\nAction: failed\nStatus: 5.1.1\nDiagnostic-Code: smtp; 550 5.1.1 unknown user\n\n"
        + "--B\nContent-Type: text/rfc822-headers\n\nMessage-ID: <" + Id(i) + ">\n\n--B--\n";
}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main()
{
    char pattern[] = "/tmp/match-phase-XXXXXX";
    if (!::mkdtemp(pattern))
        return 1;
    const std::string root = std::string(pattern) + "/Maildir";
    for (const char* dir : {"/cur", "/new", "/tmp", "/.Sent/cur", "/.Sent/new", "/.Sent/tmp"})
        fs::create_directories(root + dir);
    // a sent message as the run files it, with a small attachment: only the header is ever read
    const std::string attachment(2000, 'A');
    for (int i = 0; i < SentCount; ++i)
        std::ofstream(root + "/.Sent/cur/" + std::to_string(1798900000 + i) + ".M1P1Q1.bench:2,S")
            << "From: Ufficio <u@ufficio.example>\nTo: " << Office(i) << "\nSubject: Rendiconto " << i
            << "\nMessage-ID: <" << Id(i) << ">\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"M\"\n\n"
            << "--M\nContent-Type: text/plain\n\nIn allegato.\n--M\nContent-Type: application/pdf\n\n" << attachment
            << "\n--M--\n";
    for (int i = 0; i < ReportCount; ++i)
        std::ofstream(root + "/new/" + std::to_string(1799000000 + i) + ".M1P1Q1.bench") << Bounce(i * (SentCount / ReportCount));

    auto start = std::chrono::steady_clock::now();
    const size_t firstIndex = localmail::LoadSentIndex(root).Size();
    const double indexFirst = Seconds(start);
    fs::remove(root + "/.Sent/posta-id");

    start = std::chrono::steady_clock::now();
    localmail::ReceiveReport received;
    {
        maildir::OutcomeStore store(root);
        localmail::MatchWhatCameBack(root, store, received);
    }
    const double first = Seconds(start);

    start = std::chrono::steady_clock::now();
    const mime::SentIndex index = localmail::LoadSentIndex(root);
    const double cached = Seconds(start);

    start = std::chrono::steady_clock::now();
    localmail::ReceiveReport again;
    {
        maildir::OutcomeStore store(root);
        localmail::MatchWhatCameBack(root, store, again);
    }
    const double nothingNew = Seconds(start);

    // the same reports once more, as new, with the index read from its file
    fs::remove(root + "/posta-esiti.journal");
    start = std::chrono::steady_clock::now();
    localmail::ReceiveReport cachedRun;
    {
        maildir::OutcomeStore store(root);
        localmail::MatchWhatCameBack(root, store, cachedRun);
    }
    const double withCache = Seconds(start);

    std::printf("Sent folder's Message-ID index made from the headers (a first run): %.2f s (%zu messages)\n", indexFirst,
                firstIndex);
    std::printf("match phase, %d reports against %d sent, the index made again from the headers: %.2f s, "
                "%zu outcomes recorded\n",
                ReportCount, SentCount, first, received.outcomes.size());
    std::printf("Sent folder's Message-ID index from its file: %.2f s (%zu messages)\n", cached, index.Size());
    std::printf("next run, nothing new in the Inbox: %.2f s\n", nothingNew);
    std::printf("match phase, the same %d reports as new, the index from its file: %.2f s, %zu outcomes recorded\n",
                ReportCount, withCache, cachedRun.outcomes.size());
    fs::remove_all(pattern);
    return received.outcomes.size() == ReportCount && again.outcomes.empty() ? 0 : 1;
}
