#include "recipients/RecipientEntry.h"

#include "common/QtTestSupport.h"

#include <gtest/gtest.h>

namespace {

struct CutCase {
    const char* name;
    QString entry;
    QString siteCode;
    QString address;
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class ColumnCuts : public ::testing::TestWithParam<CutCase> {};

TEST_P(ColumnCuts, CutsCodeAndAddress)
{
    const CutCase& c = GetParam();
    EXPECT_EQ(recipients::SiteCode(c.entry), c.siteCode);
    EXPECT_EQ(recipients::RecipientAddress(c.entry), c.address);
}

const QString kAddress40 = QStringLiteral("sede.roma@example.it") + QString(20, u' ');

INSTANTIATE_TEST_SUITE_P(
    Entries, ColumnCuts,
    ::testing::Values(
        CutCase{"FourCharacters", "AB12", "AB12", ""},
        CutCase{"ThreeCharacterCodePadded", "R01     r01@example.it", "R01  ", "r01@example.it"},
        CutCase{"FullSixtyCharacters", "RM001 - " + kAddress40 + "NOT READ 12!", "RM001", kAddress40},
        CutCase{"Empty", "", "", ""},
        CutCase{"EightCharacters", "RM001 - ", "RM001", ""},
        CutCase{"NineCharacters", "RM001 - x", "RM001", "x"},
        CutCase{"AccentsAreOneColumn", QStringLiteral("Sèdè    però@example.it"), QStringLiteral("Sèdè "),
                QStringLiteral("però@example.it")},
        // A character outside the BMP is one column, not two QChar units.
        CutCase{"AstralCharacterIsOneColumn", QStringLiteral("A\U0001F600BCDEFGhi"), QStringLiteral("A\U0001F600BCD"),
                QStringLiteral("hi")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ColumnCutsLength, AddressStopsAtColumn48)
{
    const QString line = "X0001" + QString(3, u' ') + QString(45, u'a');
    EXPECT_EQ(line.size(), 53);
    EXPECT_EQ(recipients::RecipientAddress(line), QString(40, u'a'));
}

TEST(AddressOverflows, OnlyWhenSomethingButSpacesStandsPastColumn48)
{
    const QString address40 = QString(40, u'a');
    const struct {
        QString entry;
        bool overflows;
    } cases[] = {
        {QStringLiteral("FI006   ufficio.amministrazione.sede01@comune.roma.it"), true},
        {"X0001   " + address40, false},
        {"X0001   " + address40 + "   ", false},
        {"X0001   " + address40 + "  x", true},
        {"X0001   " + address40 + "\t", true},
        {"X0001   short@sedi.it", false},
        {"", false},
        // Columns count code points: 39 accented letters and an astral one still fit.
        {QStringLiteral("X0001   ") + QString(39, QChar(0xE8)) + QStringLiteral("\U0001F600"), false},
        {QStringLiteral("X0001   ") + QString(39, QChar(0xE8)) + QStringLiteral("\U0001F600\U0001F600"), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(recipients::AddressOverflows(c.entry), c.overflows) << c.entry.toStdString();
}

} // namespace
