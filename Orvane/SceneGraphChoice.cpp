#include "Orvane/SceneGraphChoice.h"

#include <QDir>

using namespace Qt::StringLiterals;

namespace orvane {

bool prefersSoftwareSceneGraph(const QString &platformName, const QProcessEnvironment &environment,
                               const QString &deviceRoot)
{
    if (platformName == "offscreen"_L1 || platformName == "minimal"_L1 || platformName == "vnc"_L1)
        return true;
    if (!environment.value(u"QT_QUICK_BACKEND"_s).isEmpty() || !environment.value(u"QSG_RHI_BACKEND"_s).isEmpty())
        return false;
    const QString forced = environment.value(u"LIBGL_ALWAYS_SOFTWARE"_s);
    if (!forced.isEmpty() && forced != "0"_L1 && forced.compare("false"_L1, Qt::CaseInsensitive) != 0)
        return true;
    const bool renderNode = !QDir(deviceRoot + u"/dri"_s).entryList({u"renderD*"_s}, QDir::System | QDir::Files).isEmpty();
    const bool nvidia = !QDir(deviceRoot).entryList({u"nvidia[0-9]*"_s}, QDir::System | QDir::Files).isEmpty();
    return !renderNode && !nvidia;
}

bool startsWithoutOpenGL(const QString &platformName, const QProcessEnvironment &environment,
                         const QString &deviceRoot)
{
    return environment.value(u"QT_QUICK_BACKEND"_s) == "software"_L1
        || prefersSoftwareSceneGraph(platformName, environment, deviceRoot);
}

} // namespace orvane
