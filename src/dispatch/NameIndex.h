#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace dispatch {

// The name match of a send: the first file, in file-list order, whose name
// contains a code, compared unit for unit with case significant. An empty
// code matches the first file.
//
// Built once per send from the file names and the codes that will be asked
// for, so that thousands of codes against thousands of names cost one pass
// over the names per distinct code length rather than one per code.
class NameIndex {
public:
    NameIndex(const QStringList& names, const QStringList& codes);

    // Index of the first matching name, -1 when none matches. A code not
    // given at construction is still answered, by a plain scan.
    int FirstMatch(const QString& code) const;
    // Index of the second matching name, -1 when fewer than two match.
    int SecondMatch(const QString& code) const;

private:
    struct Matches {
        int first = -1;
        int second = -1;
    };
    Matches Find(const QString& code) const;
    Matches Scan(const QString& code) const;

    QStringList names_;
    QHash<QString, Matches> matches_;
};

} // namespace dispatch
