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

// Whether the program can start without any OpenGL: Qt Quick draws in
// software, by the choice above or because QT_QUICK_BACKEND names the
// software renderer, and the web engine then composites its pages in
// software too. Its start-up still makes an OpenGL context to share, which
// on such a machine loads the same software rasterizer and its compiler,
// some 50 MB resident for the program's whole life and never drawn with.
// `platformName` is the one asked for before the application object exists
// (QT_QPA_PLATFORM, empty for the default).
bool startsWithoutOpenGL(const QString &platformName, const QProcessEnvironment &environment,
                         const QString &deviceRoot = QStringLiteral("/dev"));

} // namespace orvane
