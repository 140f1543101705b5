#include "TestRegistry.h"

#include "Orvane/WindowLoader.h"

#include <QFile>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>
#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;

// The main window's loading: it leaves the event loop free while the QML
// compiles, then makes the window whole, its children complete in their
// order, and owns it; a file that does not compile is reported, once.
class WindowLoaderTests : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    QUrl write(const QString &name, const QByteArray &text)
    {
        QFile file(m_dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(text);
        return QUrl::fromLocalFile(file.fileName());
    }

private Q_SLOTS:
    void theWindowIsMadeAfterTheLoopTurnsAndWhole()
    {
        // Its children note their completion in order; the window shows.
        const QUrl url = write(u"Window.qml"_s, R"(import QtQuick
Window {
    property var completed: []
    visible: true
    width: 100; height: 80
    Repeater {
        model: 5
        Item { Component.onCompleted: completed.push(index) }
    }
    Instantiator {
        model: 3
        delegate: QtObject { Component.onCompleted: completed.push(10 + index) }
    }
})");
        QQmlEngine engine;
        WindowLoader loader(engine);
        QSignalSpy loaded(&loader, &WindowLoader::loaded);
        QSignalSpy failed(&loader, &WindowLoader::failed);
        loader.load(url);
        // Nothing is made inside the call: work queued before and after it
        // runs while the file compiles.
        QVERIFY(!loader.window());
        QCOMPARE(loaded.size(), 0);
        QTRY_COMPARE(loaded.size(), 1);
        QCOMPARE(failed.size(), 0);

        auto *window = qobject_cast<QQuickWindow *>(loader.window());
        QVERIFY(window);
        QCOMPARE(loaded.first().first().value<QObject *>(), window);
        QVERIFY(window->isVisible());
        // In the order a load at one go completes them.
        QQmlComponent atOneGo(&engine, url);
        const std::unique_ptr<QObject> reference(atOneGo.create());
        QVERIFY(reference);
        const QVariantList order = reference->property("completed").toList();
        QCOMPARE(order.size(), 8);
        QCOMPARE(window->property("completed").toList(), order);
        QCOMPARE(QQmlEngine::objectOwnership(window), QQmlEngine::CppOwnership);
    }

    void aWindowThatDoesNotCompileIsReportedOnce_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error");
        QTest::newRow("syntax") << QByteArray("import QtQuick\nWindow { width: }\n") << u"Expected token"_s;
        QTest::newRow("unknown type") << QByteArray("import QtQuick\nNoSuchWindow {}\n")
                                      << u"NoSuchWindow is not a type"_s;
    }

    void aWindowThatDoesNotCompileIsReportedOnce()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        QQmlEngine engine;
        WindowLoader loader(engine);
        QSignalSpy loaded(&loader, &WindowLoader::loaded);
        QSignalSpy failed(&loader, &WindowLoader::failed);
        loader.load(write(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_') + u".qml"_s, text));
        QTRY_COMPARE(failed.size(), 1);
        QVERIFY2(failed.first().first().toString().contains(error), qPrintable(failed.first().first().toString()));
        QTest::qWait(0);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(loaded.size(), 0);
        QVERIFY(!loader.window());
    }

    void theWindowGoesWithTheLoader()
    {
        const QUrl url = write(u"Plain.qml"_s, "import QtQuick\nWindow { width: 50; height: 40 }\n");
        QQmlEngine engine;
        QPointer<QObject> window;
        {
            WindowLoader loader(engine);
            QSignalSpy loaded(&loader, &WindowLoader::loaded);
            loader.load(url);
            QTRY_COMPARE(loaded.size(), 1);
            window = loader.window();
            QVERIFY(window);
        }
        QVERIFY(!window);
    }
};

ORVANE_TEST_CLASS(WindowLoaderTests)
#include "WindowLoaderTests.moc"
