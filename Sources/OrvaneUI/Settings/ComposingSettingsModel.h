#pragma once

#include "OrvaneCore/Mail/EnumText.h"
#include "OrvaneUI/Settings/SettingsTabModel.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace orvane {

class UserDefaults;

// Where replies place the cursor, under "defaultReplyPosition".
enum class ReplyPosition { top, bottom };
template<>
struct EnumText<ReplyPosition> {
    static constexpr std::pair<ReplyPosition, std::string_view> cases[] = {
        {ReplyPosition::top, "top"},
        {ReplyPosition::bottom, "bottom"},
    };
};
QString label(ReplyPosition position);

// The Composing tab: the settings the compose window and the outbox read
// when they need them, the tab's own advanced switch, and whether the
// template library and the shortcut editor show (their feature flags).
class ComposingSettingsModel : public SettingsTabModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int revision READ revision NOTIFY valuesChanged)
    // "System", then the installed families in code-point order.
    Q_PROPERTY(QStringList fontNames READ fontNames CONSTANT)
    // -1 for a stored name the list does not hold.
    Q_PROPERTY(int fontIndex READ fontIndex NOTIFY valuesChanged)
    Q_PROPERTY(double fontSize READ fontSize NOTIFY valuesChanged)
    Q_PROPERTY(QString fontSizeText READ fontSizeText NOTIFY valuesChanged)
    Q_PROPERTY(QStringList replyPositionLabels READ replyPositionLabels CONSTANT)
    Q_PROPERTY(int replyPositionIndex READ replyPositionIndex NOTIFY valuesChanged)
    Q_PROPERTY(double undoSendWindow READ undoSendWindow NOTIFY valuesChanged)
    Q_PROPERTY(QString undoSendText READ undoSendText NOTIFY valuesChanged)
    Q_PROPERTY(QString trackingBaseURL READ trackingBaseURL NOTIFY valuesChanged)
    Q_PROPERTY(QString smartSendHelp READ smartSendHelp CONSTANT)
    Q_PROPERTY(bool showsTemplates READ showsTemplates NOTIFY valuesChanged)
    Q_PROPERTY(bool showsShortcuts READ showsShortcuts NOTIFY valuesChanged)
    Q_PROPERTY(bool showAdvanced READ showAdvanced WRITE setShowAdvanced NOTIFY showAdvancedChanged)

public:
    explicit ComposingSettingsModel(QObject *parent = nullptr);
    // `families` stands in for the installed font families.
    ComposingSettingsModel(UserDefaults &defaults, const QStringList &families, QObject *parent = nullptr);
    ~ComposingSettingsModel() override;

    int revision() const { return m_revision; }
    static QStringList fontList(QStringList families);
    QStringList fontNames() const { return m_fontNames; }
    int fontIndex() const;
    Q_INVOKABLE void chooseFont(int index);
    double fontSize() const;
    QString fontSizeText() const;
    // The stepper: one point up or down, held to 10 ... 24.
    Q_INVOKABLE void stepFontSize(int steps);

    // "spellCheck", "autoSaveDrafts", "markdown", "includeOriginal",
    // "forwardAttachments", "smartSendTime", "tracking".
    Q_INVOKABLE bool isOn(const QString &toggle) const;
    Q_INVOKABLE void setOn(const QString &toggle, bool on);

    static QStringList replyPositionLabels();
    int replyPositionIndex() const;
    Q_INVOKABLE void chooseReplyPosition(int index);

    double undoSendWindow() const;
    QString undoSendText() const;
    // The slider's position, held to 5 ... 30 in steps of 5.
    Q_INVOKABLE void moveUndoSendWindow(double seconds);

    QString trackingBaseURL() const;
    Q_INVOKABLE void setTrackingBaseURL(const QString &text);
    QString smartSendHelp() const;

    bool showsTemplates() const;
    bool showsShortcuts() const;
    bool showAdvanced() const { return m_showAdvanced; }
    void setShowAdvanced(bool shown);
    Q_INVOKABLE void toggleAdvanced() { setShowAdvanced(!m_showAdvanced); }

Q_SIGNALS:
    void valuesChanged();
    void showAdvancedChanged();

protected:
    void storedValuesChanged() override;

private:
    QStringList m_fontNames;
    int m_revision = 0;
    bool m_showAdvanced = false;
};

} // namespace orvane
