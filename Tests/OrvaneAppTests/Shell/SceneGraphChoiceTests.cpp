#include "TestRegistry.h"

#include "Orvane/SceneGraphChoice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;

// Which renderer Qt Quick gets: its own software one wherever the only
// OpenGL would be a software rasterizer, OpenGL where a GPU is there, and
// whatever the environment names left to Qt.
class SceneGraphChoiceTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void choice()
    {
        struct Case {
            const char *name;
            QString platform;
            QStringList devices; // under the device root
            QStringList environment; // NAME=value
            bool software;
        };
        const QStringList node{u"dri/renderD128"_s};
        const Case cases[] = {
            {"no GPU device", u"xcb"_s, {}, {}, true},
            {"DRM render node", u"xcb"_s, node, {}, false},
            {"card without render node", u"wayland"_s, {u"dri/card0"_s}, {}, true},
            {"NVIDIA device", u"xcb"_s, {u"nvidia0"_s}, {}, false},
            {"software GL forced", u"xcb"_s, node, {u"LIBGL_ALWAYS_SOFTWARE=1"_s}, true},
            {"software GL switched off", u"xcb"_s, {}, {u"LIBGL_ALWAYS_SOFTWARE=0"_s}, true},
            {"backend named", u"xcb"_s, {}, {u"QT_QUICK_BACKEND=opengl"_s}, false},
            {"graphics API named", u"xcb"_s, {}, {u"QSG_RHI_BACKEND=vulkan"_s}, false},
            {"offscreen", u"offscreen"_s, node, {u"QT_QUICK_BACKEND=opengl"_s}, true},
            {"minimal", u"minimal"_s, node, {}, true},
            {"vnc", u"vnc"_s, node, {}, true},
        };
        for (const Case &c : cases) {
            QTemporaryDir root;
            QVERIFY(root.isValid());
            for (const QString &device : c.devices) {
                QVERIFY(QDir(root.path()).mkpath(QFileInfo(root.filePath(device)).path()));
                QFile file(root.filePath(device));
                QVERIFY(file.open(QIODevice::WriteOnly));
            }
            QProcessEnvironment variables;
            for (const QString &pair : c.environment)
                variables.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
            QVERIFY2(prefersSoftwareSceneGraph(c.platform, variables, root.path()) == c.software, c.name);
        }
    }

    // No OpenGL wherever Qt Quick draws in software, also when the
    // environment names the software renderer over a GPU; a renderer named
    // otherwise keeps it.
    void withoutOpenGL()
    {
        struct Case {
            const char *name;
            bool renderNode;
            const char *backend;
            bool withoutGL;
        };
        const Case cases[] = {
            {"no GPU device", false, nullptr, true},
            {"GPU", true, nullptr, false},
            {"software renderer named over a GPU", true, "software", true},
            {"OpenGL renderer named without a GPU", false, "opengl", false},
        };
        for (const Case &c : cases) {
            QTemporaryDir root;
            QVERIFY(root.isValid());
            if (c.renderNode) {
                QVERIFY(QDir(root.path()).mkpath(u"dri"_s));
                QFile node(root.filePath(u"dri/renderD128"_s));
                QVERIFY(node.open(QIODevice::WriteOnly));
            }
            QProcessEnvironment variables;
            if (c.backend)
                variables.insert(u"QT_QUICK_BACKEND"_s, QString::fromLatin1(c.backend));
            QVERIFY2(startsWithoutOpenGL(QString(), variables, root.path()) == c.withoutGL, c.name);
        }
    }
};

ORVANE_TEST_CLASS(SceneGraphChoiceTests)
#include "SceneGraphChoiceTests.moc"
