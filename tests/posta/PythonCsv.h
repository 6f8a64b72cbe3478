/*
 * Runs a short Python script over a semicolon-separated file and turns the JSON it prints into
 * rows of strings, one list per record.
 */
#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QList>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

// What Python's csv module, as a spreadsheet set for Italy would, reads from the file.
inline QList<QStringList> ReadWithPython(const QString& path)
{
    QProcess python;
    python.start("/usr/bin/python3",
                 {"-c",
                  "import csv, json, sys\n"
                  "with open(sys.argv[1], encoding='utf-8-sig', newline='') as f:\n"
                  "    print(json.dumps(list(csv.reader(f, delimiter=';'))))\n",
                  path});
    // A script still running after 20 seconds fails the test, but EXPECT lets the function go on:
    // output that is not a JSON array gives no rows.
    EXPECT_TRUE(python.waitForFinished(20000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    QList<QStringList> rows;
    for (const QJsonValue& row : QJsonDocument::fromJson(python.readAllStandardOutput()).array()) {
        QStringList cells;
        for (const QJsonValue& cell : row.toArray())
            cells << cell.toString();
        rows << cells;
    }
    return rows;
}
