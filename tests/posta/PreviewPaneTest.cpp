#include "posta/PreviewPane.h"
#include "posta/VisibleText.h"

#include "common/TempDir.h"
#include "common/WidgetSupport.h"

#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// The name must be that of a QLabel inside the pane: findChild returns null for anything else, and
// the result is used unchecked.
QString Text(const posta::PreviewPane& pane, const char* name)
{
    return pane.findChild<QLabel*>(name)->text();
}

QByteArray HtmlMessage(const QByteArray& secret)
{
    return "From: a@b.it\nTo: c@d.it\nSubject: Fattura\nMIME-Version: 1.0\n"
           "Content-Type: text/html; charset=utf-8\n\n"
           "<html><head><link rel=\"stylesheet\" href=\"file:///dev/zero\">"
           "<style>@import url(file:///dev/zero);</style></head><body>"
           "<p>Gentile cliente, <b>ecco</b> la fattura.</p>"
           "<img src=\"file:///dev/zero\"><img src=\"file://" + secret + "\">"
           "<img src=\"http://127.0.0.1:9/traccia.png\" width=\"1\" height=\"1\">"
           "<table><tr><td>Totale</td><td>10 &euro;</td></tr></table></body></html>\n";
}

// The HTML of a message names local files; showing it reads none of them. With a
// memory limit, as a reading of /dev/zero would exhaust it, the preview must still work.
TEST(PreviewPane, HtmlIsShownAsTextWithNoResourceLoaded)
{
    TempDir dir;
    const QString secret = dir.Write("segreto.txt", "PAROLA SEGRETA\n");
    const QString message = dir.Write("cur/1:2,S", HtmlMessage(secret.toUtf8()));
    // The block runs in a child process, so the limit of 2 GiB (2 shifted left by 30) and the
    // _exit do not touch the other tests. The watch is set before the pane exists, so no opening
    // is missed; being non-blocking, its read returns -1 when there was no event, which leaves
    // opened false. The result goes out as exit code and as the text on stderr, and both must
    // match.
    EXPECT_EXIT(
        {
            // Opening the secret file would show up as an event on this watch.
            const int watch = inotify_init1(IN_NONBLOCK);
            inotify_add_watch(watch, secret.toUtf8().constData(), IN_OPEN | IN_ACCESS);
            rlimit limit{};
            getrlimit(RLIMIT_AS, &limit);
            limit.rlim_cur = 2ULL << 30;
            setrlimit(RLIMIT_AS, &limit);
            posta::PreviewPane pane;
            pane.resize(800, 600);
            pane.show();
            pane.ShowMessage(message);
            const QString body = pane.findChild<QPlainTextEdit*>("previewBody")->toPlainText();
            char event[256];
            const bool opened = read(watch, event, sizeof event) > 0;
            const bool ok = body.contains("Gentile cliente, ecco la fattura.") && body.contains("Totale")
                && !body.contains("PAROLA") && !body.contains(QChar(0)) && !opened;
            std::fprintf(stderr, "%s", ok ? "letto solo il messaggio" : qPrintable("letto altro: " + body));
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "letto solo il messaggio");
}

TEST(PreviewPane, NamesThatWouldDeceiveShowTheirMarks)
{
    TempDir dir;
    // U+202E turns "fdp.exe" around on screen; the tab and line break would make one name look like two.
    const QByteArray message = "From: =?utf-8?b?" + QByteArray("Banca\u202E").toBase64() + "?= <a@b.it>\n"
                               "To: c@d.it\nSubject: =?utf-8?b?" + QByteArray("Fattura \u202Efdp.exe").toBase64() + "?=\n"
                               "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n--b\n"
                               "Content-Type: text/plain; charset=utf-8\n\nTesto \u202Eal contrario\x07\n--b\n"
                               "Content-Type: application/octet-stream\n"
                               "Content-Disposition: attachment; filename*=utf-8''a%0Ab.sh\n\nx\n--b--\n";
    const QString path = dir.Write("cur/1:2,S", message);
    posta::PreviewPane pane;
    pane.ShowMessage(path);
    // The mark is spelled out where it stood, so the name keeps its true order on screen.
    EXPECT_EQ(Text(pane, "previewSubject"), "Fattura <U+202E>fdp.exe");
    EXPECT_TRUE(Text(pane, "previewFrom").contains("Banca<U+202E>")) << Text(pane, "previewFrom").toStdString();
    const QString body = pane.findChild<QPlainTextEdit*>("previewBody")->toPlainText();
    // A control character is shown by its picture sign, 0x2400 plus its code: 0x07 becomes 0x2407.
    EXPECT_TRUE(body.contains(QString("Testo <U+202E>al contrario") + QChar(0x2407))) << body.toStdString();
    // The %0A in the name decodes to a line break, shown as 0x240A so the entry stays on one line.
    // The size is 1 byte because the line break before a boundary belongs to the boundary.
    EXPECT_EQ(Entries(*pane.findChild<QListWidget*>("previewAttachments")), QStringList{QString("a") + QChar(0x240A) + "b.sh (1 byte)"});

    const std::pair<QString, QString> lines[] = {
        {"semplice è", "semplice è"},
        {"a\tb", QString("a") + QChar(0x2409) + "b"},
        {QString("x") + QChar(0x2066) + "y" + QChar(0x200B), "x<U+2066>y<U+200B>"},
        {QString("del") + QChar(0x7f), QString("del") + QChar(0x2421)},
    };
    // The same rule on single lines: a tab gives 0x2409, while delete, 0x7f, lies outside the run
    // and has its own sign, 0x2421. An invisible character such as U+200B is spelled out, and
    // accented letters stay as they are.
    for (const auto& [text, shown] : lines)
        EXPECT_EQ(posta::VisibleLine(text), shown) << text.toStdString();
}

TEST(PreviewPane, ShowsCcAndBccAndHowManyAreSelected)
{
    TempDir dir;
    const QString path = dir.Write("cur/1:2,DS", "To: roma@sedi.it\nCc: milano@sedi.it\nBcc: archivio@sedi.it\n"
                                                 "Subject: Copie\n\nTesto\n");
    posta::PreviewPane pane;
    // Set before the message is shown, as the From label is filled from it when the header is
    // absent.
    pane.SetDefaultSender("Ufficio <centrale@sedi.it>");
    // A child widget counts as visible only once its parent is shown, so the isVisible check needs
    // this.
    pane.show();
    pane.ShowMessage(path);
    EXPECT_EQ(Text(pane, "previewTo"), "roma@sedi.it");
    EXPECT_EQ(Text(pane, "previewCc"), "milano@sedi.it");
    EXPECT_EQ(Text(pane, "previewBcc"), "archivio@sedi.it");
    EXPECT_TRUE(pane.findChild<QLabel*>("previewBcc")->isVisible());
    // A draft has no From yet: it goes out as the configured sender, and says so.
    EXPECT_EQ(Text(pane, "previewFrom"), "Ufficio <centrale@sedi.it> (dalle impostazioni)");
    pane.ShowCount(3);
    EXPECT_EQ(Text(pane, "previewCount"), "3 messaggi selezionati");
}

// The recipients shown are the addresses the sender will send to: a name that
// looks like an address, a group, folded lines, and the same read for Cc and Bcc.
TEST(PreviewPane, RecipientsAreTheAddressesTheMessageGoesTo)
{
    TempDir dir;
    // The first recipient's quoted name looks like an address, but the mail goes to the one in
    // angle brackets. The second line is folded, and its group "Sedi" stands for its two members.
    const QString path = dir.Write("cur/1:2,DS", "To: \"roma@sedi.it\" <altro@esterno.example>,\n Sedi: milano@sedi.it, napoli@sedi.it;\n"
                                                 "Cc: undisclosed-recipients:;\nBcc: Archivio <archivio@sedi.it>\n"
                                                 "Subject: Copie\n\nTesto\n");
    posta::PreviewPane pane;
    // Without this the Cc label would be invisible anyway, and the check below would prove
    // nothing.
    pane.show();
    pane.ShowMessage(path);
    EXPECT_EQ(Text(pane, "previewTo"), "altro@esterno.example, milano@sedi.it, napoli@sedi.it");
    EXPECT_FALSE(pane.findChild<QLabel*>("previewCc")->isVisible()) << "a group naming nobody sends to nobody";
    EXPECT_EQ(Text(pane, "previewBcc"), "archivio@sedi.it");
}

TEST(SafeFileName, KeepsTheNameButNoPathOrControls)
{
    const std::pair<QString, QString> cases[] = {
        {"relazione è.pdf", "relazione è.pdf"},
        {"../../.bashrc", "bashrc"},
        {"C:\\Users\\x\\nota.txt", "nota.txt"},
        {"a\nb\tc.txt", "abc.txt"},
        {QString("fattura") + QChar(0x202E) + "fdp.exe", "fatturafdp.exe"},
        {"", "allegato"},
        {"..", "allegato"},
    };
    // Unlike the preview, which spells out U+202E, a file name simply loses it: "fattura", the
    // mark and "fdp.exe" become "fatturafdp.exe".
    for (const auto& [name, safe] : cases)
        EXPECT_EQ(posta::SafeFileName(name), safe) << name.toStdString();
}

// One name in a Linux folder takes 255 bytes: a longer one is cut, its extension kept.
TEST(SafeFileName, ALongNameIsShortenedToWhatAFolderTakesKeepingItsExtension)
{
    const QString accents = QString::fromUtf8("è").repeated(200); // 400 bytes
    const QString emoji = QString::fromUtf8("😀").repeated(80);   // 320 bytes, two UTF-16 units each
    const struct {
        QString name;
        QString extension; // what the name ends with
    } cases[] = {
        {QString("a").repeated(300) + ".pdf", ".pdf"},
        {accents + ".docx", ".docx"},
        {emoji + ".txt", ".txt"},
        {QString("b").repeated(300), "b"},
        // a "extension" as long as the name is not one: the name is simply cut
        {"relazione." + QString("x").repeated(300), "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.left(20).toStdString());
        const QString safe = posta::SafeFileName(c.name);
        EXPECT_LE(safe.toUtf8().size(), 255);
        EXPECT_GE(safe.toUtf8().size(), 250) << "no more cut than needed";
        EXPECT_TRUE(safe.endsWith(c.extension)) << safe.toStdString();
        EXPECT_TRUE(safe.isValidUtf16()) << "no character cut in half";
        EXPECT_TRUE(c.name.startsWith(safe.left(safe.size() - c.extension.size())));
    }
    const QString fits = QString("c").repeated(251) + ".pdf";
    EXPECT_EQ(posta::SafeFileName(fits), fits);
}

// A draft without From while no account is set: the preview says where to set one, and
// follows the sender as soon as it is set, without the message being shown again.
TEST(PreviewPane, ADraftWithoutSenderSaysWhereToSetOneAndFollowsTheSettings)
{
    TempDir dir;
    const QString draft = dir.Write("cur/1:2,DS", "To: roma@sedi.it\nSubject: Senza mittente\n\nTesto\n");
    const QString signed_ = dir.Write("cur/2:2,DS", "From: roma@sedi.it\nTo: milano@sedi.it\nSubject: Firmata\n\nTesto\n");
    posta::PreviewPane pane;
    pane.show();
    pane.ShowMessage(draft);
    EXPECT_EQ(Text(pane, "previewFrom"), QString::fromUtf8("(nessun mittente: File › Account di posta…)"));
    pane.SetDefaultSender("Ufficio <centrale@sedi.it>");
    EXPECT_EQ(Text(pane, "previewFrom"), "Ufficio <centrale@sedi.it> (dalle impostazioni)");
    pane.SetDefaultSender("");
    EXPECT_EQ(Text(pane, "previewFrom"), QString::fromUtf8("(nessun mittente: File › Account di posta…)"));
    // a message's own sender stays what it says
    pane.ShowMessage(signed_);
    pane.SetDefaultSender("Ufficio <centrale@sedi.it>");
    EXPECT_EQ(Text(pane, "previewFrom"), "roma@sedi.it");
    pane.ShowCount(2);
    pane.SetDefaultSender("");
    EXPECT_EQ(Text(pane, "previewCount"), "2 messaggi selezionati");
}

} // namespace
