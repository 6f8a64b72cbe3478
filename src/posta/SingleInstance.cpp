#include "posta/SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#include <cerrno>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace posta {
namespace {

constexpr int ConnectMs = 1000;
constexpr int AnswerMs = 5000;
constexpr qint64 MaxRequest = 4096;
constexpr const char* BackgroundMode = "sfondo";

QString StoreKey(const QString& root)
{
    const QString canonical = QFileInfo(root).canonicalFilePath();
    const QByteArray path = (canonical.isEmpty() ? QDir::cleanPath(root) : canonical).toUtf8();
    return QCryptographicHash::hash(path, QCryptographicHash::Sha256).toHex().left(24);
}

// A folder that is the user's alone: a real folder (not a link) owned by the user
// and closed to everyone else.
bool Private(const QByteArray& path)
{
    struct stat info {};
    return ::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid()
        && (info.st_mode & 0077) == 0;
}

// Without a runtime folder, the socket lives in a folder of the user's own in
// the shared temporary folder, made 0700; empty when that name is not private
// (another account may have made it first).
QString PrivateFolder()
{
    const QByteArray path = QFile::encodeName(QDir::tempPath() + "/spedisci-posta-" + QString::number(::getuid()));
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    return Private(path) ? QFile::decodeName(path) : QString();
}

// The Maildir's own folder, when it is a real folder of the user's: nobody else can
// have put a name there first, and every start on the store finds it.
QString StoreFolder(const QString& root)
{
    const QString canonical = QFileInfo(root).canonicalFilePath();
    struct stat info {};
    if (canonical.isEmpty() || ::lstat(QFile::encodeName(canonical).constData(), &info) != 0
        || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return {};
    return canonical;
}

// The other end of a local socket runs as this user: nobody else may take or give a folder.
bool SameUser(const QLocalSocket& socket)
{
    ucred peer {};
    socklen_t size = sizeof peer;
    return ::getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0
        && peer.uid == ::getuid();
}

} // namespace

SingleInstance::SingleInstance(const QString& root, QObject* parent) : QObject(parent)
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString base = "spedisci-posta-" + StoreKey(root);
    // The runtime folder belongs to the user alone; elsewhere a private folder of ours, else the store itself.
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        name_ = runtime + "/" + base;
    else if (const QString folder = PrivateFolder(); !folder.isEmpty())
        name_ = folder + "/" + base;
    else if (const QString store = StoreFolder(root); !store.isEmpty())
        name_ = store + "/posta-finestra";
    // A socket's path has room for 107 bytes: a longer one could not be listened on.
    if (QFile::encodeName(name_).size() > 107)
        name_.clear();
}

bool SingleInstance::HandOver(const QString& folder, const QDateTime& askedAt, bool background)
{
    if (name_.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (!socket.waitForConnected(ConnectMs))
        return false;
    if (!SameUser(socket)) {
        socket.abort();
        return false;
    }
    // The time and the mode first: a folder name is the rest of the line, whatever it holds.
    const QByteArray when = askedAt.isValid() ? QByteArray::number(askedAt.toMSecsSinceEpoch()) : QByteArray();
    socket.write(when + "\t" + (background ? BackgroundMode : "") + "\t" + folder.toUtf8() + "\n");
    socket.waitForBytesWritten(AnswerMs);
    // The window answers once it shows the folder; a busy one still has the request.
    while (!socket.canReadLine() && socket.waitForReadyRead(AnswerMs)) {
    }
    return true;
}

bool SingleInstance::Listen(Request onRequest)
{
    onRequest_ = std::move(onRequest);
    if (name_.isEmpty())
        return false;
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(name_)) {
        // Left over by a window that did not end cleanly: nobody answered HandOver.
        QLocalServer::removeServer(name_);
        if (!server_->listen(name_))
            return false;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            if (!SameUser(*socket)) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                if (!socket->canReadLine()) {
                    if (socket->bytesAvailable() > MaxRequest)
                        socket->abort();
                    return;
                }
                QByteArray line = socket->readLine(MaxRequest);
                if (line.endsWith('\n'))
                    line.chop(1);
                const qsizetype tab = line.indexOf('\t');
                const qsizetype second = tab >= 0 ? line.indexOf('\t', tab + 1) : -1;
                bool timed = false;
                const qint64 when = tab > 0 ? line.left(tab).toLongLong(&timed) : 0;
                const bool background = second > tab && line.mid(tab + 1, second - tab - 1) == BackgroundMode;
                const QString folder = QString::fromUtf8(second >= 0 ? line.mid(second + 1) : line);
                socket->write("ok\n");
                socket->flush();
                socket->disconnectFromServer();
                if (onRequest_)
                    onRequest_(folder, timed ? QDateTime::fromMSecsSinceEpoch(when) : QDateTime(), background);
            });
        }
    });
    return true;
}

} // namespace posta
