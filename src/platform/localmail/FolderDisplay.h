#pragma once

#include <string>

namespace localmail {

// Shows a store folder (Folder.Display): in the reader command of the
// settings when one is set, else in Posta, found beside the running program
// or on PATH and started in the background. Returns once it is started, after
// every message handed over so far is in place. Throws mailclient::Error.
void DisplayFolder(const std::string& path);

} // namespace localmail
