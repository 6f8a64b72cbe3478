#pragma once

class QWidget;

namespace posta {

// "Invia e ricevi" from the window: the engine runs on a thread of its own
// while a modal progress dialog shows which message of how many goes to whom,
// with "Annulla" taking effect between two messages. The dialog is gone for
// good before the box that lists what was sent, what waits and what was
// refused. Returns when that box is closed.
void RunSendAndReceive(QWidget* parent);

} // namespace posta
