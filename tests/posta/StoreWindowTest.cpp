/*
 * Drives the window over a real Maildir on disk: messages are delivered into the outbox first,
 * then the folder is shown and its rows, its text and the boxes raised are checked. The journal
 * adds what the files alone do not say, namely which recipients have already accepted a message.
 */
#include "PostaFixture.h"

#include "platform/maildir/Journal.h"
#include "platform/maildir/Maildir.h"

namespace {

// The window over what the store holds, beside what the sender makes of it.
using StoreWindow = PostaFixture;

TEST_F(StoreWindow, EliminaSaysWhoAlreadyHasAHalfSentMessage)
{
    const std::string unique = "1766000000.M1P1Q1.host";
    maildir::Ensure(maildir_, maildir::Outbox);
    maildir::Deliver(FolderPath(maildir::Outbox), "new", unique,
                     "To: roma@sedi.it, milano@sedi.it, bari@sedi.it\nSubject: Metà\n\nTesto\n");
    maildir::Deliver(FolderPath(maildir::Outbox), "new", "1766000000.M1P1Q2.host", "To: napoli@sedi.it\nSubject: Nuovo\n\nx\n");
    {
        // The block ends the journal's life before the window works on the same Maildir.
        maildir::Journal journal(maildir_);
        journal.RecordPrepared(unique, "", "Thu, 24 Dec 2026 10:00:00 +0100");
        journal.Append({{"accepted", unique, {"roma@sedi.it"}}, {"accepted", unique, {"bari@sedi.it"}}});
    }
    ShowFolder(posta::Outbox, 2);
    SelectAll();
    ModalHelper modal;
    Click("actionElimina", [&] { return !modal.Boxes().empty(); });
    ASSERT_EQ(modal.Boxes().size(), 1u);
    EXPECT_EQ(modal.Boxes()[0].icon, QMessageBox::Information);
    // Milano has not accepted and Napoli's message has no journal entry, so neither is named. Bari
    // comes before Roma although it was recorded after it: the names are sorted.
    EXPECT_EQ(modal.Boxes()[0].text, "Alcuni destinatari hanno già ricevuto i messaggi spostati nel Cestino:\n"
                                     "bari@sedi.it, roma@sedi.it\n"
                                     "Se li si ripristina, non li riceveranno di nuovo.");
    EXPECT_EQ(Count(posta::Trash), 2u);

    // a message nobody has goes without a word
    maildir::Deliver(FolderPath(maildir::Outbox), "new", "1766000000.M1P1Q3.host", "To: lecce@sedi.it\nSubject: Altro\n\nx\n");
    ShowFolder(posta::Outbox, 1);
    SelectAll();
    Click("actionElimina", [&] { return Count(posta::Trash) == 3; });
    // A box that must not appear cannot be waited for, so events run a little longer and the count
    // must still be 1, from the first deletion.
    RunFor(200);
    EXPECT_EQ(modal.Boxes().size(), 1u);
}

TEST_F(StoreWindow, ALinkInTheOutboxIsNotListed)
{
    maildir::Ensure(maildir_, maildir::Outbox);
    // The target is a well-formed message, so following the link would put its subject in the
    // list.
    const std::string secret = UserFile("segreto.eml", "To: altro@esterno.example\nSubject: segreto\n\nsegreto\n");
    fs::create_symlink(secret, FolderPath(maildir::Outbox) + "/new/1766000000.M1P1Q1.host");
    maildir::Deliver(FolderPath(maildir::Outbox), "new", "1766000000.M1P1Q2.host", "To: roma@sedi.it\nSubject: Vero\n\nx\n");
    QTableView* list = ShowFolder(posta::Outbox, 1);
    RunFor(200);
    ASSERT_EQ(Rows(list), 1);
    for (int column = 0; column < list->model()->columnCount(); ++column)
        EXPECT_NE(Cell(list, 0, column), "segreto");
    // The count beside the folder's name has to leave the link out as well.
    EXPECT_EQ(FolderText(posta::Outbox), "Posta in uscita (1)");
}

} // namespace
