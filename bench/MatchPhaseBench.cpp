// The outbox run's match phase on a real store: 100,000 messages in the Sent
// folder and 10,000 delivery reports in the Inbox. The first run reads each sent
// message's header once into the folder's Message-ID file; the next runs read
// that file and only what is new. Run with MAILDIR unset: the store is made in
// a temporary folder and removed.
//
// MatchPhaseBench [sent=100000] [reports=10000]
#include "BenchCommon.h"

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

using bench::Office;
using bench::Seconds;
using bench::SentId;

int main(int argc, char** argv)
{
    const int sentCount = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int reportCount = argc > 2 ? std::atoi(argv[2]) : 10000;
    if (reportCount <= 0 || sentCount < reportCount)
        return 2;
    const std::string dir = bench::MakeTempDir("match-phase");
    if (dir.empty())
        return 1;
    const std::string root = dir + "/Maildir";
    for (const char* sub : {"/cur", "/new", "/tmp", "/.Sent/cur", "/.Sent/new", "/.Sent/tmp"})
        fs::create_directories(root + sub);
    // a sent message as the run files it, with a small attachment: only the header is ever read
    const std::string attachment(2000, 'A');
    for (int i = 0; i < sentCount; ++i)
        std::ofstream(root + "/.Sent/cur/" + std::to_string(1798900000 + i) + ".M1P1Q1.bench:2,S")
            << "From: Ufficio <u@ufficio.example>\nTo: " << Office(i) << "\nSubject: Rendiconto " << i
            << "\nMessage-ID: <" << SentId(i) << ">\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"M\"\n\n"
            << "--M\nContent-Type: text/plain\n\nIn allegato.\n--M\nContent-Type: application/pdf\n\n" << attachment
            << "\n--M--\n";
    for (int i = 0; i < reportCount; ++i) {
        const int sent = i * (sentCount / reportCount);
        const std::string n = std::to_string(sent);
        std::ofstream(root + "/new/" + std::to_string(1799000000 + i) + ".M1P1Q1.bench")
            << bench::Bounce(sent, "b" + n + "@mx.example");
    }

    auto start = std::chrono::steady_clock::now();
    const size_t firstIndex = localmail::LoadSentIndex(root).Size();
    const double indexFirst = Seconds(start);
    fs::remove(root + "/.Sent/posta-id");

    // One match phase as the outbox run makes it, on an outcome store of its own.
    const auto match = [&](localmail::ReceiveReport& report) {
        const auto since = std::chrono::steady_clock::now();
        {
            maildir::OutcomeStore store(root);
            localmail::MatchWhatCameBack(root, store, report);
        }
        return Seconds(since);
    };
    localmail::ReceiveReport received;
    const double first = match(received);

    start = std::chrono::steady_clock::now();
    const mime::SentIndex index = localmail::LoadSentIndex(root);
    const double cached = Seconds(start);

    localmail::ReceiveReport again;
    const double nothingNew = match(again);

    // the same reports once more, as new, with the index read from its file
    fs::remove(root + "/posta-esiti.journal");
    localmail::ReceiveReport cachedRun;
    const double withCache = match(cachedRun);

    std::printf("Sent folder's Message-ID index made from the headers (a first run): %.2f s (%zu messages)\n", indexFirst,
                firstIndex);
    std::printf("match phase, %d reports against %d sent, the index made again from the headers: %.2f s, "
                "%zu outcomes recorded\n",
                reportCount, sentCount, first, received.outcomes.size());
    std::printf("Sent folder's Message-ID index from its file: %.2f s (%zu messages)\n", cached, index.Size());
    std::printf("next run, nothing new in the Inbox: %.2f s\n", nothingNew);
    std::printf("match phase, the same %d reports as new, the index from its file: %.2f s, %zu outcomes recorded\n",
                reportCount, withCache, cachedRun.outcomes.size());
    fs::remove_all(dir);
    return received.outcomes.size() == static_cast<size_t>(reportCount) && again.outcomes.empty() ? 0 : 1;
}
