/*
 * Keeps one process-wide handler, empty until SetNoticeHandler stores one; Notify runs it on the
 * calling thread before returning.
 */
#include "platform/mailclient/Notices.h"

namespace mailclient {
namespace {

NoticeHandler& TheHandler()
{
    static NoticeHandler handler;
    return handler;
}

} // namespace

void SetNoticeHandler(NoticeHandler handler)
{
    TheHandler() = std::move(handler);
}

void Notify(const std::string& text)
{
    if (const NoticeHandler& handler = TheHandler())
        handler(text);
}

} // namespace mailclient
