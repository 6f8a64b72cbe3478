#pragma once

#include <QString>

#include <ostream>

// Readable failures: QString lives in the global namespace, so gtest finds this by lookup.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
