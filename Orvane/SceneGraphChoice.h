#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace orvane {

// Whether Qt Quick draws with its own software renderer rather than through
// OpenGL. It does without a GPU-backed display (offscreen, minimal, VNC),
// and where the only OpenGL there can be is a software rasterizer: no GPU
// device under `deviceRoot` ("/dev": no DRM render node, no NVIDIA device)
// or LIBGL_ALWAYS_SOFTWARE set. Such a driver (Mesa's llvmpipe) draws the
// scene through an emulated GPU, slower than Qt Quick's own renderer and
// some 100 MB heavier: the compiler it links, its shader variants and its
// buffers. A renderer named in QT_QUICK_BACKEND or QSG_RHI_BACKEND is left
// to Qt.
bool prefersSoftwareSceneGraph(const QString &platformName, const QProcessEnvironment &environment,
                               const QString &deviceRoot = QStringLiteral("/dev"));

} // namespace orvane
