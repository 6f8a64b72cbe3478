#include "platform/localmail/FolderDisplay.h"

#include "platform/glib/Owners.h"
#include "platform/mailclient/MailClient.h"
#include "platform/maildir/Committer.h"
#include "platform/transport/Settings.h"

#include <glib.h>

#include <vector>

namespace localmail {
namespace {

// Posta: beside the running program first (built and installed there), then on PATH.
std::string PostaProgram()
{
    std::string posta;
    if (glib::GCharPtr self{g_file_read_link("/proc/self/exe", nullptr)}) {
        glib::GCharPtr folder(g_path_get_dirname(self.get()));
        posta = std::string(folder.get()) + "/Posta";
    }
    if (!posta.empty() && g_file_test(posta.c_str(), G_FILE_TEST_IS_EXECUTABLE) && !g_file_test(posta.c_str(), G_FILE_TEST_IS_DIR))
        return posta;
    glib::GCharPtr found(g_find_program_in_path("Posta"));
    if (!found)
        throw mailclient::Error("Impossibile mostrare la posta: il programma Posta non si trova accanto a "
                                "questo programma né nel PATH. Si può indicare un altro programma con la "
                                "chiave reader nelle impostazioni della posta.",
                                mailclient::ClientFailure::NotStarted);
    return found.get();
}

} // namespace

void DisplayFolder(const std::string& path)
{
    // A reader shows each message handed over so far, and each one whole.
    maildir::WaitForCommits();
    std::vector<std::string> arguments = transport::SplitCommand(transport::ReadSettings().reader, "reader");
    // Posta is the mail client's own window: without it the user can neither review nor send.
    const bool ownWindow = arguments.empty();
    // The program that asked goes on talking to its user: its result box keeps the focus.
    if (ownWindow)
        arguments = {PostaProgram(), "--in-secondo-piano", "--cartella"};
    arguments.push_back(path);
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // Without DO_NOT_REAP_CHILD GLib detaches the reader: nothing to wait for.
    glib::GErrorPtr error;
    if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, glib::Out(error)))
        throw mailclient::Error("Impossibile avviare il programma che mostra la posta: " + glib::ErrorText(error),
                                ownWindow ? std::error_code(mailclient::ClientFailure::NotStarted) : std::error_code());
}

} // namespace localmail
