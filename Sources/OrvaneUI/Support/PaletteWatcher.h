#pragma once

#include <QObject>

namespace orvane::ui {

// An object that hears of every change of the application palette; what it
// makes of one is the subclass's.
class PaletteWatcher : public QObject {
    Q_OBJECT

public:
    explicit PaletteWatcher(QObject *parent = nullptr);

protected:
    virtual void paletteChanged() = 0;
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace orvane::ui
