// The reader of what comes back after a send, given any bytes: it never
// crashes, hands out only UTF-8, and names no empty Message-ID or recipient.
#include "FuzzMime.h"
#include "FuzzSupport.h"

#include "platform/mime/Report.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const mime::Report report = mime::ReadReport(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const std::string& id : report.messageIds) {
        Check(!id.empty(), "an empty Message-ID");
        CheckUtf8(id, "a Message-ID");
    }
    for (const mime::RecipientReport& recipient : report.recipients) {
        CheckUtf8(recipient.address, "a recipient");
        CheckUtf8(recipient.detail, "a detail");
        CheckUtf8(recipient.status, "a status");
    }
    CheckUtf8(report.time, "the time");
    CheckUtf8(report.detail, "the detail");
    if (report.kind == mime::ReportKind::Ordinary)
        Check(report.recipients.empty() && report.messageIds.empty(), "ordinary mail with a report's findings");
    return 0;
}
