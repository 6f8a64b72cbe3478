#include "platform/mime/Ascii.h"

#include <gtest/gtest.h>

#include <clocale>

namespace {

TEST(Ascii, FoldsOnlyAsciiLettersWhateverTheLocale)
{
    // A Turkish locale lowers 'I' to a dotless i in some C libraries; names never do.
    std::setlocale(LC_ALL, "tr_TR.UTF-8");
    struct Case {
        std::string text;
        std::string lower;
    };
    const Case cases[] = {
        {"Content-Type", "content-type"},
        {"MESSAGE-ID", "message-id"},
        {"IMAP4rev1 IDLE", "imap4rev1 idle"},
        {"\xC3\x80" "B\xC9", "\xC3\x80" "b\xC9"}, // bytes above 127 stay
        {std::string("To\0X", 4), std::string("to\0x", 4)}, // a NUL inside stays
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mime::AsciiLower(c.text), c.lower);
        EXPECT_TRUE(mime::AsciiEqualFold(c.text, c.lower));
    }
    std::setlocale(LC_ALL, "C");
    EXPECT_FALSE(mime::AsciiEqualFold(std::string("To\0", 3), "to"));
    EXPECT_FALSE(mime::AsciiEqualFold("[", "{")); // 0x5B and 0x7B differ by 32 but are no letters
    EXPECT_TRUE(mime::AsciiStartsWithFold("* CAPABILITY IMAP4rev1", "* capability "));
    EXPECT_FALSE(mime::AsciiStartsWithFold("* CAP", "* capability "));
}

} // namespace
