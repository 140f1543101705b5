#pragma once

#include "OrvaneUI/Support/PaletteWatcher.h"

#include <QPalette>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace orvane {

// Whether the desktop shows a dark appearance, and the two colours the body's
// dark rules use. Qt 6.4 has no colour-scheme hint, so the application
// palette decides: a window darker than its text is dark. Follows every
// change of the application palette.
class SystemAppearance : public ui::PaletteWatcher {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(bool isDark READ isDark NOTIFY changed)
    Q_PROPERTY(QString darkBackground READ darkBackground NOTIFY changed)
    Q_PROPERTY(QString darkText READ darkText NOTIFY changed)

public:
    struct Resolved {
        bool isDark = false;
        // "#rrggbb": the palette's window and text colours when it is dark;
        // a light palette says nothing of its dark form, so the defaults.
        QString darkBackground;
        QString darkText;
        bool operator==(const Resolved &) const = default;
    };
    static Resolved resolve(const QPalette &palette);

    explicit SystemAppearance(QObject *parent = nullptr);

    bool isDark() const { return m_resolved.isDark; }
    QString darkBackground() const { return m_resolved.darkBackground; }
    QString darkText() const { return m_resolved.darkText; }

Q_SIGNALS:
    void changed();

protected:
    void paletteChanged() override;

private:
    Resolved m_resolved;
};

} // namespace orvane
