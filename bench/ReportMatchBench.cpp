// Reading and matching what came back: 10,000 delivery reports against the
// Message-IDs of 100,000 sent messages, by the index, beside a scan of the sent
// list per report (the peer, what a search of the Sent folder would do).
#include "platform/mime/ReportMatch.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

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
    return "From: MAILER-DAEMON@mx.example\r\nSubject: Undelivered Mail Returned to Sender\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/report; report-type=delivery-status; boundary=\"B\"\r\n\r\n"
           "--B\r\nContent-Type: text/plain\r\n\r\nI'm sorry to have to inform you...\r\n"
           "--B\r\nContent-Type: message/delivery-status\r\n\r\nReporting-MTA: dns; mx.example\r\n\r\n"
           "Final-Recipient: rfc822; "
        + Office(i) + "\r\nAction: failed\r\nStatus: 5.1.1\r\nDiagnostic-Code: smtp; 550 5.1.1 unknown user\r\n\r\n"
        + "--B\r\nContent-Type: text/rfc822-headers\r\n\r\nMessage-ID: <" + Id(i) + ">\r\n\r\n--B--\r\n";
}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main()
{
    mime::SentIndex index;
    std::vector<std::pair<std::string, std::string>> list; // the peer's sent list: Message-ID, recipient
    for (int i = 0; i < SentCount; ++i) {
        index.Add(Id(i), {std::to_string(i), {Office(i)}});
        list.emplace_back(Id(i), Office(i));
    }
    std::vector<std::string> reports;
    for (int i = 0; i < ReportCount; ++i)
        reports.push_back(Bounce((i * 7919) % SentCount));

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

    std::printf("%d reports against %d sent messages: matched %zu (the scan %zu)\n", ReportCount, SentCount, matched, scanned);
    std::printf("  read %.3f s, matched by the index %.4f s: %.3f s in all (goal: under 1 s)\n", reading, matching,
                reading + matching);
    std::printf("  the scan of the sent list per report: %.3f s, %.0fx the index\n", scanning, scanning / matching);
    return matched == static_cast<std::size_t>(ReportCount) ? 0 : 1;
}
