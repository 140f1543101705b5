#pragma once

#include "OrvaneUI/Support/PaletteWatcher.h"

#include <QtQml/qqmlregistration.h>

#include <optional>

namespace orvane::ui {

// The reading pane's light/dark switch as the views' colours see it. While
// the application still shows the palette the switch set, the views draw in
// that darkness whatever the stored theme says; once anything else sets a
// palette (the appearance setting applied again, the desktop's own), they
// follow the stored theme again. Nothing here is stored.
class SessionAppearance : public PaletteWatcher {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(bool switched READ switched NOTIFY changed)
    Q_PROPERTY(bool dark READ dark NOTIFY changed)

public:
    explicit SessionAppearance(QObject *parent = nullptr);

    bool switched() const { return m_switched.has_value(); }
    bool dark() const { return m_switched.value_or(false); }

Q_SIGNALS:
    void changed();

protected:
    void paletteChanged() override;

private:
    std::optional<bool> m_switched;
};

} // namespace orvane::ui
