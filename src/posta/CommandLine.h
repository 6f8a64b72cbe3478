#pragma once

#include <cstdio>

namespace posta {

// True when the arguments ask for the command-line send and receive.
bool IsSendAndReceive(int argc, char** argv);

// Sends the Outbox, a line per message on err; needs no display. Returns the
// exit status (localmail/RunWords.h).
int SendAndReceiveCommand(std::FILE* err);

} // namespace posta
