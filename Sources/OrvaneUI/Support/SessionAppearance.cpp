/*
 * Holds the switched darkness last read from AppPalettes, compares it with a fresh reading on each
 * palette change, and signals only a difference.
 */
#include "OrvaneUI/Support/SessionAppearance.h"

#include "OrvaneUI/Support/AppPalettes.h"

namespace orvane::ui {

SessionAppearance::SessionAppearance(QObject *parent)
    : PaletteWatcher(parent), m_switched(AppPalettes::switchedDarkness())
{
}

void SessionAppearance::paletteChanged()
{
    const std::optional<bool> now = AppPalettes::switchedDarkness();
    if (now == m_switched)
        return;
    m_switched = now;
    Q_EMIT changed();
}

} // namespace orvane::ui
