/*
 * Deletes messages from the Outbox through the window and checks when the user is warned that part
 * of the recipients already have them. The journal is written first, as a send interrupted halfway
 * would leave it, and the warning draws on it.
 */
#include "PostaFixture.h"

#include "platform/maildir/Journal.h"
#include "platform/maildir/Maildir.h"

namespace {

using HalfSent = PostaFixture;

TEST_F(HalfSent, EliminaSaysWhoAlreadyHasTheMessage)
{
    const std::string unique = "1766000000.M1P1Q1.host";
    maildir::Ensure(maildir_, maildir::Outbox);
    maildir::Deliver(FolderPath(maildir::Outbox), "new", unique,
                     "To: roma@sedi.it, milano@sedi.it, bari@sedi.it\nSubject: Metà\n\nTesto\n");
    maildir::Deliver(FolderPath(maildir::Outbox), "new", "1766000000.M1P1Q2.host", "To: napoli@sedi.it\nSubject: Nuovo\n\nx\n");
    {
        // The block closes the journal before the window comes to use the store.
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
    // The names are sorted, not in order of acceptance; Milano, never accepted, is missing.
    EXPECT_EQ(modal.Boxes()[0].text, "Alcuni destinatari hanno già ricevuto i messaggi spostati nel Cestino:\n"
                                     "bari@sedi.it, roma@sedi.it\n"
                                     "Se li si ripristina, non li riceveranno di nuovo.");
    EXPECT_EQ(Count(posta::Trash), 2u);

    // a message nobody has goes without a word
    maildir::Deliver(FolderPath(maildir::Outbox), "new", "1766000000.M1P1Q3.host", "To: lecce@sedi.it\nSubject: Altro\n\nx\n");
    ShowFolder(posta::Outbox, 1);
    SelectAll();
    Click("actionElimina", [&] { return Count(posta::Trash) == 3; });
    // Leaves time for an unwanted box to appear before the count is checked again.
    RunFor(200);
    EXPECT_EQ(modal.Boxes().size(), 1u);
}

} // namespace
