#include "posta/PostaWindow.h"

#include <cstdio>

namespace posta {

int RunWindow(int, char**)
{
    std::fputs("La finestra di Posta non è ancora disponibile; usare \"Posta --invia-e-ricevi\".\n", stderr);
    return 2;
}

} // namespace posta
