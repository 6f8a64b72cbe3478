// The box that ends a send, as the user meets it on a small screen and when the
// mail client is missing or goes away: the summary first and in view, the
// per-office lines behind "Mostra dettagli...", the box inside the screen.
#include "WindowFixture.h"

#include "common/MockMailClient.h"
#include "mail/EmailMessage.h"
#include "platform/clientname/ClientName.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextEdit>

#include <gmock/gmock.h>

namespace {

using ::testing::_;
using ::testing::Return;
using ::testing::Throw;

// What the box looked like before it was closed.
struct SeenBox {
    QString text;
    QString details;
    bool fitsClosed = false; // inside the screen's available area with the details closed
    bool fitsOpen = false;   // and with them open
    bool detailsScroll = false;
    QString why;
};

QByteArray Offices(int count)
{
    QByteArray list;
    for (int i = 1; i <= count; ++i)
        list += QString("S%1   sede%1@sedi.it\r\n").arg(i, 4, 10, QChar('0')).toUtf8();
    return list;
}

bool Inside(const QWidget& box, QString& why)
{
    const QRect available = box.screen()->availableGeometry();
    const QRect frame = box.frameGeometry();
    if (available.contains(frame))
        return true;
    why += QString("box %1,%2 %3x%4 outside %5,%6 %7x%8; ")
               .arg(frame.x())
               .arg(frame.y())
               .arg(frame.width())
               .arg(frame.height())
               .arg(available.x())
               .arg(available.y())
               .arg(available.width())
               .arg(available.height());
    return false;
}

// The screen as it is, when SPEDISCI_SCREENSHOTS names a folder: for looking at the box.
void Screenshot(const QWidget& box, const QString& name)
{
    const QString folder = qEnvironmentVariable("SPEDISCI_SCREENSHOTS");
    if (!folder.isEmpty())
        box.screen()->grabWindow(0).save(folder + "/" + name + ".png");
}

class ResultBox : public WindowFixture {
protected:
    void TearDown() override
    {
        WindowFixture::TearDown();
        // MailApp may still hold a mock: a completed ComposeMail lets it go now, not after gmock
        // itself has gone at the program's exit.
        MockMailClient last;
        last.AllowAnyCall();
        last.RegisterAs(EmailMessage::kApplicationClass);
        EXPECT_TRUE(EmailMessage::ComposeMail("a@b.it", "Oggetto", "Testo", "", false, false).Composed());
        mailclient::UnregisterClass(EmailMessage::kApplicationClass);
    }

    // Sends to every office of the list and reads the box that ends the send.
    SeenBox SendToAll(const QString& screenshot)
    {
        SeenBox seen;
        const auto poll = OnFirstBox([&](QMessageBox* box) {
            QTest::qWait(50);
            seen.text = box->text();
            seen.details = box->detailedText();
            seen.fitsClosed = Inside(*box, seen.why);
            Screenshot(*box, screenshot);
            QAbstractButton* more = nullptr;
            for (QAbstractButton* button : box->buttons()) {
                if (box->buttonRole(button) == QMessageBox::ActionRole)
                    more = button;
            }
            if (more) {
                more->click();
                QTest::qWait(50);
                seen.fitsOpen = Inside(*box, seen.why);
                auto* details = box->findChild<QTextEdit*>();
                seen.detailsScroll = details && details->isVisible() && details->verticalScrollBar()->maximum() > 0;
                Screenshot(*box, screenshot + "-dettagli");
            }
            box->accept();
        });
        QTest::mouseClick(Find<QPushButton>("Command1"), Qt::LeftButton);
        InsideEventLoop([&] { QTest::mouseClick(Find<QPushButton>("Command2"), Qt::LeftButton); }, 120000);
        return seen;
    }
};

TEST_F(ResultBox, TwoThousandLinesKeepTheSummaryFirstAndTheBoxOnTheScreen)
{
    MockMailClient client;
    client.AllowAnyCall();
    client.RegisterAs(EmailMessage::kApplicationClass);
    // No file holds an office's code: each of the 2,000 offices gets a line.
    WriteList(Offices(2000));
    Start();
    const SeenBox seen = SendToAll("2000-sedi");
    EXPECT_TRUE(seen.text.startsWith("Messaggi formati: 2000 di 2000, di cui 2000 senza allegato.\n\n"))
        << seen.text.left(300).toStdString();
    EXPECT_TRUE(seen.fitsClosed) << seen.why.toStdString();
    EXPECT_TRUE(seen.fitsOpen) << seen.why.toStdString();
    EXPECT_TRUE(seen.detailsScroll) << "the details area scrolls";
    EXPECT_LT(seen.text.count(u'\n'), 14);
    EXPECT_TRUE(seen.details.contains("S0001") && seen.details.contains("S2000"));
    EXPECT_EQ(seen.details.count(u'\n'), 2 + 2000);
}

TEST_F(ResultBox, NoMailClientSaysOneSentenceAndCreatesNothing)
{
    WriteList(Offices(2000));
    Start();
    const SeenBox seen = SendToAll("manca-il-programma-di-posta");
    EXPECT_EQ(seen.text, clientname::NotStartedSentence());
    EXPECT_TRUE(seen.fitsClosed) << seen.why.toStdString();
    EXPECT_TRUE(seen.details.startsWith(clientname::NotStartedSentence() + "\n\nLa Posta in arrivo non è stata mostrata: "))
        << seen.details.left(300).toStdString();
    EXPECT_FALSE(seen.details.contains("Sede \"")) << "no line per office";
    ASSERT_TRUE(window_);
    EXPECT_TRUE(window_->isVisible()) << "the program stays";
}

TEST_F(ResultBox, AMailClientThatGoesAwayStopsTheSendAndCountsWhatWasMade)
{
    MockMailClient client;
    client.AllowAnyCall();
    const mailclient::Error gone("Server RPC non disponibile (0x800706BA)", mailclient::ClientFailure::Gone);
    EXPECT_CALL(*client.item, Save())
        .WillOnce(Return())
        .WillOnce(Return())
        .WillOnce(Throw(gone))
        .WillRepeatedly(Return());
    client.RegisterAs(EmailMessage::kApplicationClass);
    WriteList(Offices(5));
    Start();
    const SeenBox seen = SendToAll("programma-di-posta-chiuso");
    EXPECT_EQ(seen.text, clientname::GoneSentence(2, 5));
    EXPECT_TRUE(seen.fitsClosed) << seen.why.toStdString();
    EXPECT_TRUE(client.VerifyAndClear());
}

} // namespace
