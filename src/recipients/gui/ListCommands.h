#pragma once

#include <QString>

class QListWidget;
class QWidget;

// The four list commands; the window passes the controls and fields they touch.
namespace recipients {

// "Apri Nuova lista E-mail": choose a file, remember it, load it.
void OpenNewList(QWidget* parent, QString& listFilePath, QListWidget& list);
// "Refresh Lista": load again from listFilePath; a failure keeps the entries and is reported.
void ReloadList(QWidget* parent, const QString& listFilePath, QListWidget& list);
// "Modifica Lista": notice, then the text editor on the list file (chosen now
// if there is none, and then the list file even when the editor does not start;
// a chosen name that does not exist is created empty when the user agrees).
// An editor that fails, even later, is reported.
void EditList(QWidget* parent, QString& listFilePath);
// "Seleziona tutti": select every entry; the caller enables Command2.
void SelectAll(QListWidget& list);

} // namespace recipients
