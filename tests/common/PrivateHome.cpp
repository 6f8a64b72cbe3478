/*
 * Points HOME at a fresh temporary folder and clears the XDG overrides, so that folders derived
 * from HOME land inside it.
 */
#include "common/PrivateHome.h"

#include <QDir>
#include <QFile>
#include <QSettings>

PrivateHome::PrivateHome() : home_(QDir::tempPath() + "/spedisci-test-home-XXXXXX")
{
    if (!home_.isValid())
        return;
    const QByteArray path = QFile::encodeName(home_.path());
    qputenv("HOME", path);
    for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        qunsetenv(variable);
    // This one has no default under HOME, so it is set, not cleared.
    qputenv("XDG_RUNTIME_DIR", path);
}

void PrivateHome::SettleQtSettings()
{
    QSettings settings(QSettings::UserScope, QStringLiteral("QtProject"));
    (void)settings.fileName();
}
