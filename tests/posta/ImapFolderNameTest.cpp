#include "posta/ImapFolderName.h"

#include <gtest/gtest.h>

namespace {

TEST(ImapFolderName, ModifiedUtf7IsDecodedAndWhatIsNotValidShownAsItCame)
{
    const struct {
        const char* wire;
        QString shown;
    } cases[] = {
        {"INBOX", "INBOX"},
        {"Bozze &AOg-", "Bozze è"},
        {"Posta inviata", "Posta inviata"},
        // "&-" is the ampersand itself
        {"Ricerca &- Sviluppo", "Ricerca & Sviluppo"},
        {"&-&-", "&&"},
        // the examples of the IMAP standard: "," stands for "/" of base64
        {"~peter/mail/&U,BTFw-/&ZeVnLIqe-", QString::fromUtf8("~peter/mail/台北/日本語")},
        // outside the basic plane: a surrogate pair
        {"Note &2D3eAA-", QString::fromUtf8("Note 😀")},
        {"&AOgA6ADs-", QString::fromUtf8("èèì")},
        // a server that speaks UTF-8
        {"Bozze \xC3\xA8", "Bozze è"},
        // not modified UTF-7: as it came
        {"Bozze &AOg", "Bozze &AOg"},
        {"Bozze &AOg!-", "Bozze &AOg!-"},
        {"&A-", "&A-"},
        {"&AOg=-", "&AOg=-"},
        {"&2D0-", "&2D0-"}, // half a surrogate pair
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wire);
        EXPECT_EQ(posta::ImapFolderName(c.wire), c.shown);
    }
}

} // namespace
