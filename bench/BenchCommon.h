#pragma once

// Shared by the benchmarks: their clocks, a scratch folder, the message a large
// folder is filled with, and the mail of an outbox run (the sent messages'
// Message-IDs and offices, the delivery report that comes back for one).
#include <chrono>
#include <string>
#include <string_view>

#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

namespace bench {

// Wall-clock seconds since a point of the steady clock.
inline double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The CPU time this process has used, in milliseconds.
inline double CpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// This process's peak resident memory so far, in KiB.
inline long PeakKiB()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A new private folder /tmp/<name>-XXXXXX; "" when it cannot be made.
inline std::string MakeTempDir(const std::string& name)
{
    std::string pattern = "/tmp/" + name + "-XXXXXX";
    return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

// The i-th message of a large folder: a text and a PDF, whose base64 lines (each ending in LF) are given.
inline std::string FillMessage(int i, std::string_view base64Lines)
{
    const std::string n = std::to_string(i);
    return "From: centrale@sedi.it\nTo: sede" + n + "@sedi.it\nSubject: Relazione " + n
        + "\nDate: Mon, 21 Dec 2026 10:00:00 +0100\nMessage-ID: <" + n + "@bench>\nMIME-Version: 1.0\n"
        + "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: text/plain; charset=utf-8\n\n"
        + "Gentile sede, in allegato.\n--b\nContent-Type: application/pdf\n"
        + "Content-Disposition: attachment; filename=\"RM" + n + ".pdf\"\nContent-Transfer-Encoding: base64\n\n"
        + std::string(base64Lines) + "--b--\n";
}

// The i-th sent message's Message-ID, without angle brackets, and its office's address.
inline std::string SentId(int i)
{
    return "20270102." + std::to_string(i) + ".sede@ufficio.example";
}

inline std::string Office(int i)
{
    return "sede" + std::to_string(i) + "@sedi.example";
}

// The delivery report a mail server sends back for the i-th message, with LF
// line ends; with a Message-ID of its own when one is given.
inline std::string Bounce(int i, const std::string& ownId = {})
{
    return "From: MAILER-DAEMON@mx.example\nSubject: Undelivered Mail Returned to Sender\n"
        + (ownId.empty() ? std::string() : "Message-ID: <" + ownId + ">\n")
        + "MIME-Version: 1.0\nContent-Type: multipart/report; report-type=delivery-status; boundary=\"B\"\n\n"
          "--B\nContent-Type: text/plain\n\nI'm sorry to have to inform you...\n"
          "--B\nContent-Type: message/delivery-status\n\nReporting-MTA: dns; mx.example\n\nFinal-Recipient: rfc822; "
        + Office(i) + "\nAction: failed\nStatus: 5.1.1\nDiagnostic-Code: smtp; 550 5.1.1 unknown user\n\n"
        + "--B\nContent-Type: text/rfc822-headers\n\nMessage-ID: <" + SentId(i) + ">\n\n--B--\n";
}

} // namespace bench
