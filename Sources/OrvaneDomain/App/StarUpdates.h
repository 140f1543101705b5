#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace orvane {

// The last star toggle: message id to whether it is now starred, for the
// views that show those messages. An equal map published again announces
// nothing. Main thread.
class StarUpdates : public QObject {
    Q_OBJECT
public:
    explicit StarUpdates(QObject *parent = nullptr) : QObject(parent) {}

    const QHash<QString, bool> &stars() const { return m_stars; }
    // The same for QML: id to starred.
    QVariantMap starsMap() const;
    void publish(QHash<QString, bool> stars);

Q_SIGNALS:
    void starsChanged();

private:
    QHash<QString, bool> m_stars;
};

} // namespace orvane
