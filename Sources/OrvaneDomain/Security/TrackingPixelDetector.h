#pragma once

#include <QList>
#include <QString>

namespace orvane {

// A tracking service found in an HTML body: its display name and the domain
// that matched, or "Email tracker" with no domain for a hidden pixel of no
// known service.
struct DetectedTracker {
    QString name;
    QString domain;
};

// Names the tracking services whose images an HTML body loads. Only reports:
// the reading pane and the remote-image policy decide what loads. Pure; safe
// from any thread.
namespace TrackingPixelDetector {

// In the order found; each service once, with the domain that matched first.
QList<DetectedTracker> detect(const QString &html);

namespace detail {

// One <img> tag as the detector reads it: the whole tag and its source.
struct ImageTag {
    QString tag;
    QString src;
};

// The quoted-source image tags of an HTML body, in order.
QList<ImageTag> imageTags(const QString &html);

} // namespace detail

} // namespace TrackingPixelDetector

} // namespace orvane
