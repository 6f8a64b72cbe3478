#pragma once

#include "platform/mime/MessageReader.h"

#include <optional>
#include <string>
#include <string_view>

// A message's summary kept as bytes, for the lines the store notes as it
// places a message (maildir/Listing.h): the list then takes them instead of
// reading the file again.
namespace mime {

// ReadMessage(fd) as bytes; empty when the message cannot be read.
std::string ListingOf(int fd);

// The summary those bytes hold; nothing when they are not such bytes.
std::optional<MessageSummary> SummaryFromListing(std::string_view bytes);

} // namespace mime
