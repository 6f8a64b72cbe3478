/*
 * Holds a table of file names against the type mime::ContentTypeFor gives them, with
 * application/octet-stream expected where the extension is missing, empty or says too little.
 */
#include "platform/mime/ContentType.h"

#include <gtest/gtest.h>

namespace {

TEST(ContentType, IsTheDesktopsGuessByName)
{
    struct Case {
        const char* fileName;
        const char* type;
    };
    // Extensions in capitals must match too, and for archivio.tar.gz the double ending decides,
    // since .gz alone does not say there is a tar inside.
    const Case cases[] = {
        {"relazione.pdf", "application/pdf"},
        {"RM001.p7m", "application/pkcs7-mime"},
        {"TABELLA.XLSX", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"elenco.csv", "text/csv"},
        {"foto.JPG", "image/jpeg"},
        {"archivio.tar.gz", "application/x-compressed-tar"},
        {"senza estensione", "application/octet-stream"},
        {"dati.bin", "application/octet-stream"},
        {"nome.", "application/octet-stream"},
        // a message or a multipart would be read as one, not as the base64 file it is
        {"inoltro.eml", "application/octet-stream"},
        {"pagina.mht", "application/x-mimearchive"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mime::ContentTypeFor(c.fileName), c.type) << c.fileName;
}

} // namespace
