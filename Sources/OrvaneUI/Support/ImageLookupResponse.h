#pragma once

#include "OrvaneCore/Async/CancellationToken.h"
#include "OrvaneCore/Async/Task.h"

#include <QImage>
#include <QQuickImageResponse>
#include <QSize>
#include <QString>

#include <functional>

namespace orvane {

// The answer of an asynchronous image provider whose lookup runs on the main
// thread (caches, contacts, the network live there) while Qt's image reader
// waits on its own thread. The lookup starts on the main thread's next turn,
// gets a token that the reader's cancel() ends, and its image is scaled to
// the requested size. No image is a transparent pixel, not a failed load:
// the view keeps what it draws beneath, without a warning per request.
using ImageLookup = std::function<orvane::Task<QImage>(CancellationToken token)>;
QQuickImageResponse *startImageLookup(ImageLookup lookup, QSize requestedSize, QString context);

} // namespace orvane
