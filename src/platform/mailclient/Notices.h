#pragma once

#include <functional>
#include <string>

// What the user should hear of that stopped nothing: a settings file that was
// ignored, say. The mail client tells it here; the window shows it.
namespace mailclient {

// Receives each notice, in Italian (UTF-8).
using NoticeHandler = std::function<void(const std::string& text)>;

// Set from the window's thread before any other thread uses the mail client;
// an empty handler drops notices.
void SetNoticeHandler(NoticeHandler handler);
// Hands text to the handler, if one is set.
void Notify(const std::string& text);

} // namespace mailclient
