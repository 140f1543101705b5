#pragma once

#include "OrvaneUI/Settings/SettingsTabModel.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace orvane {

class PreferencesManager;
class UserDefaults;

// The six palettes of the Appearance tab: a swatch's two colours, and the
// accent that choosing the palette stores.
enum class ColorPalette { orv, midnight, forest, dusk, crimson, slate };
// The message list's row height, stored as 0, 1 or 2.
enum class MessageListDensity { compact, comfortable, spacious };
enum class SidebarIconSize { small, medium, large };
enum class DateFormatStyle { relative, short_, medium, full };

namespace appearance {
QList<ColorPalette> allPalettes();
QString rawValue(ColorPalette palette);
QString displayName(ColorPalette palette);
QString backgroundHex(ColorPalette palette);
QString accentHex(ColorPalette palette);
QString displayName(MessageListDensity density);
QString rawValue(SidebarIconSize size);
QString displayName(SidebarIconSize size);
QString rawValue(DateFormatStyle style);
QString displayName(DateFormatStyle style);
} // namespace appearance

// The Appearance tab: theme, text size, compact mode, sidebar counts and the
// palette, and behind the tab's own link the four colours, density, preview
// lines, icon size and date format. Every control writes its key at once;
// the theme goes through the preferences manager, which also writes the
// shell's key, so the running program applies it. Building the tab makes the
// manager, and so registers the preference defaults.
class AppearanceSettingsModel : public SettingsTabModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int revision READ revision NOTIFY valuesChanged)
    Q_PROPERTY(QStringList themeLabels READ themeLabels CONSTANT)
    Q_PROPERTY(int themeIndex READ themeIndex NOTIFY valuesChanged)
    Q_PROPERTY(int fontSize READ fontSize NOTIFY valuesChanged)
    Q_PROPERTY(bool compactMode READ compactMode NOTIFY valuesChanged)
    Q_PROPERTY(bool showSidebarMessageCounts READ showSidebarMessageCounts NOTIFY valuesChanged)
    // [{ raw, displayName, background, accent }] in the grid's order.
    Q_PROPERTY(QVariantList palettes READ palettes CONSTANT)
    Q_PROPERTY(QString paletteID READ paletteID NOTIFY valuesChanged)
    Q_PROPERTY(QColor accentColor READ accentColor NOTIFY valuesChanged)
    Q_PROPERTY(QColor unreadDotColor READ unreadDotColor NOTIFY valuesChanged)
    Q_PROPERTY(QColor urgentFlagColor READ urgentFlagColor NOTIFY valuesChanged)
    Q_PROPERTY(QColor importantFlagColor READ importantFlagColor NOTIFY valuesChanged)
    Q_PROPERTY(QStringList densityLabels READ densityLabels CONSTANT)
    Q_PROPERTY(int densityIndex READ densityIndex NOTIFY valuesChanged)
    Q_PROPERTY(int previewLines READ previewLines NOTIFY valuesChanged)
    Q_PROPERTY(QStringList iconSizeLabels READ iconSizeLabels CONSTANT)
    Q_PROPERTY(int iconSizeIndex READ iconSizeIndex NOTIFY valuesChanged)
    Q_PROPERTY(QStringList dateFormatLabels READ dateFormatLabels CONSTANT)
    Q_PROPERTY(int dateFormatIndex READ dateFormatIndex NOTIFY valuesChanged)
    Q_PROPERTY(bool showAdvanced READ showAdvanced WRITE setShowAdvanced NOTIFY showAdvancedChanged)

public:
    // The colour pickers, by the key each one stores.
    enum class ColorKey { Accent, UnreadDot, UrgentFlag, ImportantFlag };
    Q_ENUM(ColorKey)

    explicit AppearanceSettingsModel(QObject *parent = nullptr);
    explicit AppearanceSettingsModel(UserDefaults &defaults, QObject *parent = nullptr);
    ~AppearanceSettingsModel() override;

    int revision() const { return m_revision; }

    static QStringList themeLabels();
    int themeIndex() const;
    Q_INVOKABLE void chooseTheme(int index);

    int fontSize() const;
    // The slider's position; the whole points below it are stored.
    Q_INVOKABLE void moveFontSize(double points);
    bool compactMode() const;
    Q_INVOKABLE void setCompactMode(bool on);
    bool showSidebarMessageCounts() const;
    Q_INVOKABLE void setShowSidebarMessageCounts(bool on);

    static QVariantList palettes();
    QString paletteID() const;
    Q_INVOKABLE bool isPaletteSelected(const QString &raw) const { return paletteID() == raw; }
    // "Dusk color palette, selected".
    Q_INVOKABLE QString paletteAccessibleName(const QString &raw) const;
    // Stores the palette, then its accent over any picked one.
    Q_INVOKABLE void choosePalette(const QString &raw);

    QColor accentColor() const;
    QColor unreadDotColor() const;
    QColor urgentFlagColor() const;
    QColor importantFlagColor() const;
    // Stores the picked colour's six digits (its opacity is dropped), or the
    // picker's fallback text when it has no sRGB form.
    Q_INVOKABLE void pickColor(orvane::AppearanceSettingsModel::ColorKey which, const QColor &colour);
    static QString storageKey(ColorKey which);

    static QStringList densityLabels();
    int densityIndex() const;
    Q_INVOKABLE void chooseDensity(int index);
    int previewLines() const;
    // The stepper's step, held within 0 to 5.
    Q_INVOKABLE void stepPreviewLines(int step);
    static QStringList iconSizeLabels();
    int iconSizeIndex() const;
    Q_INVOKABLE void chooseIconSize(int index);
    static QStringList dateFormatLabels();
    int dateFormatIndex() const;
    Q_INVOKABLE void chooseDateFormat(int index);

    bool showAdvanced() const { return m_showAdvanced; }
    void setShowAdvanced(bool shown);
    Q_INVOKABLE void toggleAdvanced() { setShowAdvanced(!m_showAdvanced); }

Q_SIGNALS:
    void valuesChanged();
    void showAdvancedChanged();

protected:
    void storedValuesChanged() override;

private:
    QString stored(const QString &key, const QString &fallback) const;

    std::unique_ptr<PreferencesManager> m_ownManager;
    PreferencesManager *m_manager = nullptr;
    int m_revision = 0;
    bool m_showAdvanced = false;
};

} // namespace orvane
