/*
 * Asks the desktop's file manager over D-Bus to show the files, and opens a folder when there is
 * no bus or the call fails.
 */
#include "OrvaneUI/Support/FileRevealer.h"

#include "OrvaneCore/Desktop/LinkHandler.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace orvane {

void FileRevealer::reveal(const QStringList &paths) const
{
    if (paths.isEmpty())
        return;
    // Files from several folders still share this one fallback, the folder of the first path.
    const QString folder = QFileInfo(paths.constFirst()).absolutePath();
    // The folder is captured by value because the reply arrives after reveal() has returned.
    auto openFolder = [folder] {
        LinkHandler::openSafe(QUrl::fromLocalFile(folder), LinkHandler::fileURLSchemes());
    };
    if (!m_bus.isConnected()) {
        openFolder();
        return;
    }
    QStringList uris;
    for (const QString &path : paths)
        uris.append(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
    QDBusMessage call = QDBusMessage::createMethodCall(u"org.freedesktop.FileManager1"_s,
                                                       u"/org/freedesktop/FileManager1"_s,
                                                       u"org.freedesktop.FileManager1"_s, u"ShowItems"_s);
    call << uris << QString();
    // No answer within 5000 ms counts as an error and opens the folder. The watcher has no parent,
    // so the handler deletes it.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [openFolder](QDBusPendingCallWatcher *finished) {
                         if (QDBusPendingReply<> reply = *finished; reply.isError())
                             openFolder();
                         finished->deleteLater();
                     });
}

} // namespace orvane
