#pragma once

#include <cstdio>

namespace posta {

// Exit statuses of "Posta --invia-e-ricevi".
inline constexpr int ExitEmpty = 0;    // the Outbox is empty at the end
inline constexpr int ExitWaiting = 75; // some recipient is still owed a message, or another run is sending
inline constexpr int ExitRefused = 1;  // nobody is owed anything, and some went to "Non inviati"
inline constexpr int ExitJournal = 74; // the store or its journal cannot be used: the run stopped, a retry would not help
inline constexpr int ExitLogin = 77;   // the server refused the account's user or password: nothing was sent
inline constexpr int ExitSettings = 2; // settings error: nothing attempted

// True when the arguments ask for the command-line send and receive.
bool IsSendAndReceive(int argc, char** argv);

// Sends the Outbox, a line per message on err; needs no display. Returns the exit status.
int SendAndReceiveCommand(std::FILE* err);

} // namespace posta
