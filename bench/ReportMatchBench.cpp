// Reading and matching what came back: 10,000 delivery reports, with the CR LF
// they come with, against the Message-IDs of 100,000 sent messages, by the
// index, beside a scan of the sent list per report (the peer, what a search of
// the Sent folder would do).
//
// ReportMatchBench [sent=100000] [reports=10000]
#include "BenchCommon.h"

#include "platform/mime/Outgoing.h"
#include "platform/mime/ReportMatch.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using bench::Office;
using bench::Seconds;
using bench::SentId;

int main(int argc, char** argv)
{
    const int sentCount = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int reportCount = argc > 2 ? std::atoi(argv[2]) : 10000;
    if (sentCount <= 0 || reportCount <= 0)
        return 2;
    mime::SentIndex index;
    std::vector<std::pair<std::string, std::string>> list; // the peer's sent list: Message-ID, recipient
    for (int i = 0; i < sentCount; ++i) {
        index.Add(SentId(i), {std::to_string(i), {Office(i)}, {}});
        list.emplace_back(SentId(i), Office(i));
    }
    std::vector<std::string> reports;
    for (int i = 0; i < reportCount; ++i)
        reports.push_back(mime::WithCrLf(bench::Bounce((i * 7919) % sentCount)));

    auto start = std::chrono::steady_clock::now();
    std::vector<mime::Report> read;
    read.reserve(reports.size());
    for (const std::string& bytes : reports)
        read.push_back(mime::ReadReport(bytes));
    const double reading = Seconds(start);

    start = std::chrono::steady_clock::now();
    std::size_t matched = 0;
    for (const mime::Report& report : read)
        matched += mime::MatchReport(report, index).matched ? 1 : 0;
    const double matching = Seconds(start);

    start = std::chrono::steady_clock::now();
    std::size_t scanned = 0;
    for (const mime::Report& report : read)
        for (const auto& [id, recipient] : list)
            if (id == report.messageIds.front()) {
                scanned += recipient == report.recipients.front().address ? 1 : 0;
                break;
            }
    const double scanning = Seconds(start);

    std::printf("%d reports against %d sent messages: matched %zu (the scan %zu)\n", reportCount, sentCount, matched, scanned);
    std::printf("  read %.3f s, matched by the index %.4f s: %.3f s in all (goal: under 1 s)\n", reading, matching,
                reading + matching);
    std::printf("  the scan of the sent list per report: %.3f s, %.0fx the index\n", scanning, scanning / matching);
    return matched == static_cast<std::size_t>(reportCount) ? 0 : 1;
}
