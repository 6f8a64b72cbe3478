#pragma once

#include <QString>

// Fixed columns of one line of the recipient list. Positions count Unicode
// code points, so a character outside the BMP takes one column. The columns
// are cut from the line as a text editor shows it: a Tab moves to the next
// 8-column stop.
namespace recipients {

// The line with each Tab replaced by the spaces up to the next 8-column stop.
QString ExpandTabs(const QString& entry);
// Columns 1-5 as they stand; fewer when the line is shorter.
QString SiteCode(const QString& entry);
// Columns 9-48 as they stand (trailing spaces kept); empty below 9 columns.
// Columns 49 onward are not read.
QString RecipientAddress(const QString& entry);
// Why the address of the line cannot be taken from its columns, in plain
// words; empty when it can. The address field must start and end between
// words: columns 8 and 9 both holding a non-space means the address starts
// in the middle of a word (a code followed by ";" or ","), columns 48 and 49
// both holding one means it runs past column 48. Either way the cut would
// give another, still valid, address.
QString AddressProblem(const QString& entry);

} // namespace recipients
