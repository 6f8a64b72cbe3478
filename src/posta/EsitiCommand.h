#pragma once

#include <cstdio>

namespace posta {

// True when the arguments ask for `Posta --esiti FILE.csv [--giorno AAAA-MM-GG]`.
bool IsEsiti(int argc, char** argv);

// Writes the rows of "Esiti" (every message of "Posta inviata", or those sent
// on the day asked for) to the CSV file; needs no display. Says what it did on
// err and returns the exit status: 0 written, 1 written and some recipient is
// "Non consegnato", 2 bad arguments (with the usage), 74 the store cannot be
// read or the file cannot be written.
int EsitiCommand(int argc, char** argv, std::FILE* err);

} // namespace posta
