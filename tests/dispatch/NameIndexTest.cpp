/*
 * Checks that a NameIndex built from file names and codes gives the position of the first and
 * second name containing a code, or -1 when there are fewer. Fixed tables state the expected
 * positions for edge cases such as padded, empty, accented and very long codes. The later tests
 * compare the index with NestedLoop, a plain scan that serves as the reference. Queries go by
 * code, and a code that was not passed to the constructor must get the same answer as one that
 * was.
 */
#include "dispatch/NameIndex.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <random>

using dispatch::NameIndex;

namespace {

// The index of the `nth` (0-based) name that contains the code, -1 when there are fewer.
int NestedLoop(const QStringList& names, const QString& code, int nth = 0)
{
    for (qsizetype i = 0; i < names.size(); ++i) {
        // The countdown runs only when the name contains the code, because && skips it otherwise.
        // With names "b.pdf", "a.pdf", an empty code and nth 1, the first name lowers nth to 0 and
        // the second returns 1. An empty code is contained in every name.
        if (names.at(i).contains(code, Qt::CaseSensitive) && nth-- == 0)
            return static_cast<int>(i);
    }
    return -1;
}

TEST(NameIndexTest, FirstFileWhoseNameContainsTheCode)
{
    struct Case {
        const char* name;
        QStringList files;
        QString code;
        int expected;
    };
    const std::vector<Case> cases = {
        {"a near miss before the match", {"RM01.pdf", "xRM001.pdf"}, "RM001", 1},
        {"case matters", {"RM001.pdf"}, "rm001", -1},
        {"padded code needs its spaces", {"RM.pdf", "RM_1.pdf", "RM   x.pdf", "RM   .pdf"}, "RM   ", 2},
        {"padded code, no name with the spaces", {"RM.pdf", "RM01.pdf"}, "RM   ", -1},
        {"empty code takes the first file", {"b.pdf", "a.pdf"}, "", 0},
        {"empty code, no files", {}, "", -1},
        {"no files", {}, "RM001", -1},
        {"first of several matches", {"z.pdf", "RM001_b.pdf", "RM001_a.pdf"}, "RM001", 1},
        {"code is the whole name", {"x", "RM001"}, "RM001", 1},
        {"code longer than the name", {"RM00"}, "RM001", -1},
        {"code longer than five", {"sede_ROMA-CENTRO.pdf", "ROMA-CENTRO-2.pdf"}, "ROMA-CENTRO-2", 1},
        {"code longer than the indexed lengths", {"a", "xx-una-sede-dal-nome-lunghissimo-xx"},
         "una-sede-dal-nome-lunghissimo", 1},
        {"accented letters compared exactly", {"citta.pdf", "Città.pdf", "città.pdf"}, "città", 2},
        {"characters beyond 16 bits", {"\U0001F600.pdf", "a\U0001F601.pdf"}, "\U0001F601", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NameIndex index(c.files, {c.code});
        EXPECT_EQ(index.FirstMatch(c.code), c.expected);
    }
}

TEST(NameIndexTest, SecondFileIsAnotherNameThatContainsTheCode)
{
    struct Case {
        const char* name;
        QStringList files;
        QString code;
        int second;
    };
    const std::vector<Case> cases = {
        {"two files of one office", {"RM001_febbraio.pdf", "RM001_gennaio.pdf"}, "RM001", 1},
        {"the code twice in one name is one file", {"RM001_RM001.pdf", "MI002.pdf"}, "RM001", -1},
        {"one file", {"RM001.pdf", "RM01.pdf"}, "RM001", -1},
        {"none", {"a.pdf"}, "RM001", -1},
        {"empty code, two files", {"b.pdf", "a.pdf"}, "", 1},
        {"long code", {"x-una-sede-dal-nome-lunghissimo", "una-sede-dal-nome-lunghissimo-2"},
         "una-sede-dal-nome-lunghissimo", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NameIndex index(c.files, {c.code});
        EXPECT_EQ(index.SecondMatch(c.code), c.second);
        // Built with no codes at all, so the answer cannot come from anything prepared for this
        // code.
        EXPECT_EQ(NameIndex(c.files, {}).SecondMatch(c.code), c.second) << "scanned";
    }
}

TEST(NameIndexTest, CodesOfSeveralLengthsInOneIndex)
{
    const QStringList files = {"AB-1.pdf", "ABC.pdf", "x-ABCDE.pdf", "ABCDEFGHIJKLMNOPQRSTU.pdf"};
    // Mixes lengths in one index, with a duplicate, a code without a match, a 20-letter one and
    // the empty one. "ABC" is first in name 1 and next in name 2, while "AB" already matches name
    // 0.
    const QStringList codes = {"ABCDE", "AB", "ABC", "ABC", "ZZ", "ABCDEFGHIJKLMNOPQRST", ""};
    const NameIndex index(files, codes);
    for (const QString& code : codes) {
        SCOPED_TRACE(code.toStdString());
        EXPECT_EQ(index.FirstMatch(code), NestedLoop(files, code));
        EXPECT_EQ(index.SecondMatch(code), NestedLoop(files, code, 1));
    }
}

TEST(NameIndexTest, CodeNotGivenAtConstructionIsStillAnswered)
{
    const NameIndex index({"RM001.pdf", "MI002.pdf"}, {"RM001"});
    EXPECT_EQ(index.FirstMatch("MI002"), 1);
    EXPECT_EQ(index.FirstMatch("TO003"), -1);
}

// A small alphabet makes overlapping, repeated and partial matches common.
TEST(NameIndexTest, AgreesWithTheNestedLoopOnRandomData)
{
    // The fixed seed makes a failing round repeatable with the same standard library.
    std::mt19937 random(20260);
    const QString alphabet = QStringLiteral("ABab1 _à");
    auto text = [&](int minLength, int maxLength) {
        QString result;
        const int length = std::uniform_int_distribution<int>(minLength, maxLength)(random);
        for (int i = 0; i < length; ++i)
            result += alphabet.at(std::uniform_int_distribution<qsizetype>(0, alphabet.size() - 1)(random));
        return result;
    };
    for (int round = 0; round < 5; ++round) {
        QStringList names;
        for (int i = 0; i < 3000; ++i)
            names << text(0, 14);
        // Lengths start at 0, so empty codes and repeats occur. In the last round codes reach 20
        // characters while names stop at 14, so some codes are longer than any name.
        QStringList codes;
        for (int i = 0; i < 3000; ++i)
            codes << text(0, round == 4 ? 20 : 6);
        const NameIndex index(names, codes);
        for (const QString& code : codes) {
            // ASSERT ends the test at the first mismatch, which keeps one defect from printing
            // thousands of failures.
            ASSERT_EQ(index.FirstMatch(code), NestedLoop(names, code)) << "code \"" << code.toStdString() << "\"";
            ASSERT_EQ(index.SecondMatch(code), NestedLoop(names, code, 1)) << "code \"" << code.toStdString() << "\"";
        }
    }
}

} // namespace
