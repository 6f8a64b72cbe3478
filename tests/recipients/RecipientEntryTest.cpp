/*
 * Checks how one line of a recipient list is cut by columns: the site code from columns 1 to 5,
 * the address from columns 9 to 48. Tabs count as the spaces up to the next stop, and a column is
 * one code point, not one QChar. SiteCode and RecipientAddress do the cutting, AddressProblem
 * tells when a cut falls inside a word, and ExpandTabs shows the tab rule by itself.
 */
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

// googletest finds this overload through the namespace of CutCase and prints the name in place of
// the raw bytes of the struct.
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class ColumnCuts : public ::testing::TestWithParam<CutCase> {};

TEST_P(ColumnCuts, CutsCodeAndAddress)
{
    const CutCase& c = GetParam();
    EXPECT_EQ(recipients::SiteCode(c.entry), c.siteCode);
    EXPECT_EQ(recipients::RecipientAddress(c.entry), c.address);
}

// Exactly 40 columns, 20 of text and 20 of spaces. It is expected back whole, because the cut does
// not trim trailing spaces.
const QString kAddress40 = QStringLiteral("sede.roma@example.it") + QString(20, u' ');

// In "RM\t1   x" the Tab fills columns 3 to 8, so the code is "RM" with three spaces and the
// address starts at the "1". The last argument turns each case's name into a test name, so names
// must be unique and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Entries, ColumnCuts,
    ::testing::Values(
        CutCase{"FourCharacters", "AB12", "AB12", ""},
        CutCase{"ThreeCharacterCodePadded", "R01     r01@example.it", "R01  ", "r01@example.it"},
        CutCase{"FullSixtyCharacters", "RM001 - " + kAddress40 + "NOT READ 12!", "RM001", kAddress40},
        CutCase{"Empty", "", "", ""},
        CutCase{"EightCharacters", "RM001 - ", "RM001", ""},
        CutCase{"NineCharacters", "RM001 - x", "RM001", "x"},
        CutCase{"TabAfterTheCode", "RM001\troma@sedi.example", "RM001", "roma@sedi.example"},
        CutCase{"TabInsideTheCode", "RM\t1   x", "RM   ", "1   x"},
        CutCase{"AccentsAreOneColumn", QStringLiteral("Sèdè    però@example.it"), QStringLiteral("Sèdè "),
                QStringLiteral("però@example.it")},
        // A character outside the BMP is one column, not two QChar units.
        CutCase{"AstralCharacterIsOneColumn", QStringLiteral("A\U0001F600BCDEFGhi"), QStringLiteral("A\U0001F600BCD"),
                QStringLiteral("hi")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ColumnCutsLength, AddressStopsAtColumn48)
{
    // The letters fill columns 9 to 53; the cut keeps the 40 up to column 48 and drops the last
    // five.
    const QString line = "X0001" + QString(3, u' ') + QString(45, u'a');
    EXPECT_EQ(line.size(), 53);
    EXPECT_EQ(recipients::RecipientAddress(line), QString(40, u'a'));
}

// Which lines give no address, and which half of the rule refuses them.
TEST(AddressProblem, RefusesAnAddressThatStartsOrEndsInsideAWord)
{
    enum Refused { None, Start, End };
    const QString address40 = QString(40, u'a');
    // 27 characters of text and 21 spaces reach column 48 exactly, so whatever is appended starts
    // at column 49, just after a space.
    const QString padded = QStringLiteral("NA002   napoli@sedi.example") + QString(21, u' ');
    ASSERT_EQ(padded.size(), 48);
    const struct {
        const char* what;
        QString entry;
        Refused refused;
    } cases[] = {
        {"too long, from the field", QStringLiteral("FI006   ufficio.amministrazione.sede01@comune.roma.it"), End},
        {"exactly 40", "X0001   " + address40, None},
        {"40 and trailing spaces", "X0001   " + address40 + "   ", None},
        {"40 then a space and a name", "X0001   " + address40 + " Roma centro", None},
        {"41", "X0001   " + address40 + "a", End},
        {"40 then a Tab", "X0001   " + address40 + "	", None},
        {"padded, then a name at column 49", padded + "Napoli centro", None},
        {"padded, then a non-breaking space", padded + QChar(0xA0), None},
        {"short", "X0001   short@sedi.it", None},
        {"empty", "", None},
        {"code only", "RM001", None},
        {"Tab after the code", "RM001	roma@sedi.example", None},
        {"Tab after a three-letter code", "RM1	roma@sedi.example", None},
        {"semicolon after the code", "RM001;roma@sedi.example", Start},
        {"comma after the code", "RM001,roma@sedi.example", Start},
        {"one space after the code", "RM001 roma@sedi.example", Start},
        {"a spreadsheet's header", "Sede;Email", Start},
        {"column 9 is a space", "RM001   ;roma@sedi.example", None},
        // Columns count code points: 39 accented letters and an astral one still fit.
        {"astral at column 48", QStringLiteral("X0001   ") + QString(39, QChar(0xE8)) + QStringLiteral("\U0001F600"), None},
        {"astral at 48 and 49",
         QStringLiteral("X0001   ") + QString(39, QChar(0xE8)) + QStringLiteral("\U0001F600\U0001F600"), End},
    };
    for (const auto& c : cases) {
        // The text names the column at fault, which shows which half of the rule refused the line.
        const QString problem = recipients::AddressProblem(c.entry);
        switch (c.refused) {
        case None:
            EXPECT_TRUE(problem.isEmpty()) << c.what << ": " << problem.toStdString();
            break;
        case Start:
            EXPECT_TRUE(problem.contains("colonna 9")) << c.what << ": " << problem.toStdString();
            break;
        case End:
            EXPECT_TRUE(problem.contains("colonna 48")) << c.what << ": " << problem.toStdString();
            break;
        }
    }
}

TEST(ExpandTabs, MovesToTheNextEightColumnStop)
{
    // A Tab that already stands at a stop moves a full eight columns: after the eight characters
    // of "RM001234" it gives eight spaces. Two Tabs after "a" give seven and then eight, 15 in
    // all.
    const struct {
        QString entry;
        QString expanded;
    } cases[] = {
        {"RM001\tx", "RM001   x"},
        {"\tx", "        x"},
        {"RM001234\tx", "RM001234        x"},
        {"a\t\tb", "a               b"},
        {"no tab", "no tab"},
        // An astral character is one column.
        {QStringLiteral("\U0001F600\tx"), QStringLiteral("\U0001F600       x")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(recipients::ExpandTabs(c.entry), c.expanded) << c.entry.toStdString();
}

} // namespace
