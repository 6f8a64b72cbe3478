#pragma once

#include <QString>

// Fixed columns of one line of the recipient list. Positions count Unicode
// code points, so a character outside the BMP takes one column.
namespace recipients {

// Columns 1-5 as they stand; fewer when the line is shorter.
QString SiteCode(const QString& entry);
// Columns 9-48 as they stand (trailing spaces kept); empty below 9 columns.
QString RecipientAddress(const QString& entry);
// Whether anything but spaces stands past column 48: the address would be cut
// short there and could name another domain.
bool AddressOverflows(const QString& entry);

} // namespace recipients
