#pragma once

namespace posta {

// Shows the mail client's window; returns the exit status.
int RunWindow(int argc, char** argv);

} // namespace posta
