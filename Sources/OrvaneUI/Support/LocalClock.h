#pragma once

#include <QDateTime>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace orvane {

// A day and a time of day on the user's clock, made into a moment for QML.
// JavaScript's own Date moves a time inside a daylight-saving skip to before
// the skip and takes the later of a time that occurs twice; the wall-clock
// rules of the rest of the program (the first moment after a skip, the
// first of a repeated hour) apply here too.
class LocalClock : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit LocalClock(QObject *parent = nullptr) : QObject(parent) {}

    // `month` counts from 1. An invalid moment for a day or time that does
    // not exist in any calendar.
    Q_INVOKABLE QDateTime at(int year, int month, int day, int hour, int minute, int second = 0,
                             int millisecond = 0) const;
};

} // namespace orvane
