#include "TestRegistry.h"

#include "Orvane/QmlDiskCache.h"

#include <QDir>
#include <QFile>
#include <QQmlComponent>
#include <QScopeGuard>
#include <QQmlEngine>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <sys/stat.h>

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {

mode_t modeOf(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

} // namespace

// The compiled QML Qt Quick keeps between runs is as private as the rest of
// the program's files: its folder 0700 before the first engine writes there,
// and what an earlier run left open narrowed.
class QmlDiskCacheTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theCacheFolderIsPrivate()
    {
        QTemporaryDir cache;
        QVERIFY(cache.isValid());
        const QByteArray previous = qgetenv("XDG_CACHE_HOME");
        const QByteArray previousDisable = qgetenv("QML_DISABLE_DISK_CACHE");
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
        qunsetenv("QML_DISABLE_DISK_CACHE");
        const auto restore = qScopeGuard([&] {
            qputenv("XDG_CACHE_HOME", previous);
            if (!previousDisable.isNull())
                qputenv("QML_DISABLE_DISK_CACHE", previousDisable);
        });
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + u"/qmlcache"_s;
        QVERIFY(folder.startsWith(cache.path()));

        // An earlier run's folder and file, as Qt made them under umask 022.
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                  | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                                                  | QFileDevice::ReadOther | QFileDevice::ExeOther));
        QFile old(folder + u"/0123.qmlc"_s);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.close();
        QVERIFY(old.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                   | QFileDevice::ReadOther));

        keepQmlDiskCachePrivate();
        QCOMPARE(modeOf(folder), mode_t(0700));
        QCOMPARE(modeOf(old.fileName()), mode_t(0600));

        // The folder is the one the engine writes its compiled files to,
        // and it stays private once it has.
        QTemporaryDir sources;
        QFile source(sources.filePath(u"Probe.qml"_s));
        QVERIFY(source.open(QIODevice::WriteOnly));
        source.write("import QtQml\nQtObject { property int answer: 42 }\n");
        source.close();
        {
            QQmlEngine engine;
            QQmlComponent component(&engine, QUrl::fromLocalFile(source.fileName()));
            std::unique_ptr<QObject> made(component.create());
            QVERIFY2(made, qPrintable(component.errorString()));
        }
        QTRY_VERIFY(QDir(folder).entryList(QDir::Files).size() > 1);
        QCOMPARE(modeOf(folder), mode_t(0700));
    }
};

ORVANE_TEST_CLASS(QmlDiskCacheTests)
#include "QmlDiskCacheTests.moc"
