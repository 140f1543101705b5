#pragma once

#include "OrvaneUI/ComposeWidgets/RichTextCommand.h"

#include <QColor>
#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QVariant>
#include <QtQmlIntegration/qqmlintegration.h>

namespace orvane::ui {

// What the formatting toolbar reads and writes of its compose window: the
// pending command it sends formatting through, the two colour wells, the
// compose font (stored in the user's settings, so it becomes the default for
// later windows), the popover flags and the per-draft message options. The
// feature toggles are read again by refreshToggles() each time the row is
// drawn.
class ComposeToolbarState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariant pendingCommand READ pendingCommand WRITE setPendingCommand NOTIFY pendingCommandChanged)
    Q_PROPERTY(QColor selectedTextColor MEMBER m_selectedTextColor NOTIFY selectedTextColorChanged)
    Q_PROPERTY(QColor selectedHighlightColor MEMBER m_selectedHighlightColor NOTIFY selectedHighlightColorChanged)
    Q_PROPERTY(QString defaultFontName READ defaultFontName WRITE setDefaultFontName NOTIFY defaultFontNameChanged)
    Q_PROPERTY(double defaultFontSize READ defaultFontSize WRITE setDefaultFontSize NOTIFY defaultFontSizeChanged)
    Q_PROPERTY(QStringList fontFamilies READ fontFamilies CONSTANT)
    Q_PROPERTY(bool showLinkPopover MEMBER m_showLinkPopover NOTIFY showLinkPopoverChanged)
    Q_PROPERTY(bool showTemplatePicker MEMBER m_showTemplatePicker NOTIFY showTemplatePickerChanged)
    Q_PROPERTY(bool showExpiryPicker MEMBER m_showExpiryPicker NOTIFY showExpiryPickerChanged)
    Q_PROPERTY(bool showAIPanel MEMBER m_showAIPanel NOTIFY showAIPanelChanged)
    Q_PROPERTY(QString linkURL MEMBER m_linkURL NOTIFY linkURLChanged)
    Q_PROPERTY(QString linkText MEMBER m_linkText NOTIFY linkTextChanged)
    Q_PROPERTY(bool requestReadReceipt MEMBER m_requestReadReceipt NOTIFY requestReadReceiptChanged)
    Q_PROPERTY(bool hasExpiry MEMBER m_hasExpiry NOTIFY hasExpiryChanged)
    Q_PROPERTY(QDateTime expiryDate MEMBER m_expiryDate NOTIFY expiryDateChanged)
    Q_PROPERTY(bool readReceiptsEnabled READ readReceiptsEnabled NOTIFY togglesChanged)
    Q_PROPERTY(bool emailExpiryEnabled READ emailExpiryEnabled NOTIFY togglesChanged)
    Q_PROPERTY(bool aiComposeEnabled READ aiComposeEnabled NOTIFY togglesChanged)

public:
    static constexpr double minimumFontSize = 10;
    static constexpr double maximumFontSize = 24;

    explicit ComposeToolbarState(QObject *parent = nullptr);

    QVariant pendingCommand() const { return m_pendingCommand; }
    void setPendingCommand(const QVariant &command);
    // Sends a command without a value ("bold", "undo"), a heading or a colour.
    Q_INVOKABLE void send(const QString &kind);
    Q_INVOKABLE void sendHeading(int level);
    Q_INVOKABLE void sendTextColor(const QColor &color);
    Q_INVOKABLE void sendHighlight(const QColor &color);
    void send(const RichTextCommand &command);

    QString defaultFontName() const;
    void setDefaultFontName(const QString &name);
    double defaultFontSize() const;
    // Kept within 10 to 24 points.
    void setDefaultFontSize(double size);
    // "System", then the installed families in code-point order.
    static QStringList fontFamilies();

    bool readReceiptsEnabled() const { return m_readReceiptsEnabled; }
    bool emailExpiryEnabled() const { return m_emailExpiryEnabled; }
    bool aiComposeEnabled() const { return m_aiComposeEnabled; }
    Q_INVOKABLE void refreshToggles();

    // "Insert" of the link form: the host puts the link into the body.
    Q_INVOKABLE void insertLink();
    Q_INVOKABLE void cancelLink();

signals:
    void pendingCommandChanged();
    // Every command sent, also when the same one is sent twice.
    void commandSent(const orvane::ui::RichTextCommand &command);
    void selectedTextColorChanged();
    void selectedHighlightColorChanged();
    void defaultFontNameChanged();
    void defaultFontSizeChanged();
    // The stored compose font changed: the host refonts a non-empty body.
    void composeFontChanged();
    void showLinkPopoverChanged();
    void showTemplatePickerChanged();
    void showExpiryPickerChanged();
    void showAIPanelChanged();
    void linkURLChanged();
    void linkTextChanged();
    void requestReadReceiptChanged();
    void hasExpiryChanged();
    void expiryDateChanged();
    void togglesChanged();
    void linkInsertRequested(const QString &text, const QString &url);
    // Inline Image, Attach Files: the host opens its file dialogs.
    void insertInlineImageRequested();
    void attachFilesRequested();

private:
    QVariant m_pendingCommand;
    QColor m_selectedTextColor;
    QColor m_selectedHighlightColor;
    bool m_showLinkPopover = false;
    bool m_showTemplatePicker = false;
    bool m_showExpiryPicker = false;
    bool m_showAIPanel = false;
    QString m_linkURL;
    QString m_linkText;
    bool m_requestReadReceipt = false;
    bool m_hasExpiry = false;
    QDateTime m_expiryDate;
    bool m_readReceiptsEnabled = true;
    bool m_emailExpiryEnabled = false;
    bool m_aiComposeEnabled = true;
};

} // namespace orvane::ui
