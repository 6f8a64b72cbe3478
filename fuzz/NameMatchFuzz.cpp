// The name match: the index answers every code as the plain nested loop
// over the same names does.
#include "FuzzSupport.h"

#include "dispatch/NameIndex.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QStringList>

#include <cstdint>

namespace {

int NestedLoop(const QStringList& names, const QString& code)
{
    for (qsizetype i = 0; i < names.size(); ++i)
        if (names.at(i).contains(code, Qt::CaseSensitive))
            return static_cast<int>(i);
    return -1;
}

// Small alphabets make matches likely; raw UTF-16 brings surrogates and the rest.
QString Text(FuzzedDataProvider& input, int alphabet)
{
    const std::string raw = input.ConsumeRandomLengthString(64);
    if (alphabet == 0)
        return QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
    if (alphabet == 1)
        return QString(reinterpret_cast<const QChar*>(raw.data()), static_cast<qsizetype>(raw.size() / 2));
    QString text;
    for (const char c : raw)
        text.append(QChar(u'a' + static_cast<unsigned char>(c) % 3));
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const int alphabet = input.ConsumeIntegralInRange(0, 2);
    const int nameCount = input.ConsumeIntegralInRange(0, 40);
    const int codeCount = input.ConsumeIntegralInRange(0, 40);
    QStringList names;
    QStringList codes;
    for (int i = 0; i < nameCount && input.remaining_bytes() > 0; ++i)
        names.append(Text(input, alphabet));
    for (int i = 0; i < codeCount && input.remaining_bytes() > 0; ++i)
        codes.append(Text(input, alphabet));
    QStringList asked = codes;
    while (input.remaining_bytes() > 0)
        asked.append(Text(input, alphabet)); // codes the index was not built for

    const dispatch::NameIndex index(names, codes);
    for (const QString& code : asked) {
        const int expected = NestedLoop(names, code); // an empty code is in every name
        Check(index.FirstMatch(code) == expected,
              "the index and the nested loop disagree on the code \"" + code.toStdString() + "\"");
    }
    return 0;
}
