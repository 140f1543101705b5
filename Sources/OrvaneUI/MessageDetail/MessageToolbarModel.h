#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneUI/MessageDetail/MessageDetailRecords.h"
#include "OrvaneUI/MessageDetail/MessageExport.h"

#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace orvane {

class AIKeyPresence;
class MessageDetailViewModel;
enum class UserFeatureFlag;

// The reading pane's toolbar row, its More Actions menu and customization
// panel, and the actions they start on the shown message: translation,
// meeting notes, reading aloud and the two ways of saving it to a file.
class MessageToolbarModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A part of MessageDetailViewModel")

    // The stored arrangement "toolbar.messageItems", and the items the row
    // shows from it (raw values; a flexible space reads as a separator).
    Q_PROPERTY(QString toolbarItemsString READ toolbarItemsString WRITE setToolbarItemsString NOTIFY
                   toolbarItemsStringChanged)
    Q_PROPERTY(QStringList toolbarItems READ toolbarItemValues NOTIFY toolbarItemsStringChanged)
    Q_PROPERTY(bool showSnooze READ showSnooze WRITE setShowSnooze NOTIFY showSnoozeChanged)
    // Translate and Meeting Notes: the user's switch and a stored AI key.
    Q_PROPERTY(bool offersTranslation READ offersTranslation NOTIFY toolbarSwitchesChanged)
    Q_PROPERTY(bool offersMeetingNotes READ offersMeetingNotes NOTIFY toolbarSwitchesChanged)
    Q_PROPERTY(bool looksMeetingRelated READ looksMeetingRelated NOTIFY messageChanged)
    // True while the customization panel is to be open; the pane opens it
    // on the change to true, its close handler sets false.
    Q_PROPERTY(bool showToolbarCustomization READ showToolbarCustomization WRITE setShowToolbarCustomization NOTIFY
                   showToolbarCustomizationChanged)
    Q_PROPERTY(bool isTranslated READ isTranslated NOTIFY translationChanged)
    Q_PROPERTY(QString targetTranslationLanguage READ targetTranslationLanguage WRITE setTargetTranslationLanguage
                   NOTIFY translationChanged)
    Q_PROPERTY(QStringList translationLanguages READ translationLanguages CONSTANT)
    Q_PROPERTY(bool isGeneratingMeetingNotes READ isGeneratingMeetingNotes NOTIFY meetingNotesChanged)
    Q_PROPERTY(bool isReadingAloud READ isReadingAloud NOTIFY readAloudChanged)

public:
    explicit MessageToolbarModel(MessageDetailViewModel &pane);

    static const QString &toolbarItemsKey();
    QString toolbarItemsString() const;
    // Stored at once.
    void setToolbarItemsString(const QString &value);
    // Split at every comma, empty pieces dropped, each piece taken as it is;
    // a flexible space becomes a separator, a piece naming no item is left
    // out. Order and duplicates are kept.
    static QList<MessageToolbarItem> toolbarItems(const QString &itemsString);
    QList<MessageToolbarItem> toolbarItems() const { return toolbarItems(toolbarItemsString()); }
    QStringList toolbarItemValues() const;
    bool showSnooze() const { return m_showSnooze; }
    void setShowSnooze(bool show);
    bool offersTranslation() const;
    bool offersMeetingNotes() const;
    bool looksMeetingRelated() const;
    Q_INVOKABLE static QString toolbarItemTitle(const QString &rawValue);
    Q_INVOKABLE static QString toolbarItemSymbol(const QString &rawValue);
    // "messageDetail.action." and the title in lower case, blanks and "/"
    // turned into "-".
    Q_INVOKABLE static QString actionIdentifier(const QString &title);
    // The plain buttons' action: the state's action on the selection, or
    // one of the two requests the body renderer answers. Items with a
    // control of their own do nothing here.
    void performToolbarAction(MessageToolbarItem item);
    Q_INVOKABLE void performToolbarAction(const QString &rawValue);
    Q_INVOKABLE void resetToolbarToDefault();
    Q_INVOKABLE void toggleAppearance();
    Q_INVOKABLE void createRuleFromMessage();
    bool showToolbarCustomization() const { return m_showToolbarCustomization; }
    void setShowToolbarCustomization(bool show);

    // Translation, meeting notes and reading aloud. The body text they take
    // is the one of the message on display when they start.
    bool isTranslated() const { return m_isTranslated; }
    QString targetTranslationLanguage() const { return m_targetTranslationLanguage; }
    void setTargetTranslationLanguage(const QString &language);
    // The languages the "Translate To" picker offers, English first.
    static QStringList translationLanguages();
    // Shows the original again when translated, else asks Claude for the
    // body text in the target language. An answer that arrives once the
    // pane has loaded another body is dropped.
    orvane::Task<> runToggleTranslation();
    Q_INVOKABLE void toggleTranslation();
    bool isGeneratingMeetingNotes() const { return m_isGeneratingMeetingNotes; }
    // Notes of the shown message drawn up by Claude and filed as one note
    // in the memo list named after the program.
    orvane::Task<> runMeetingNotes();
    Q_INVOKABLE void generateMeetingNotes();
    bool isReadingAloud() const { return m_isReadingAloud; }
    // Stops the reading, or reads the body text aloud when it holds more
    // than blanks; the flag follows the speech to its end.
    Q_INVOKABLE void toggleReadAloud();
    // A body loaded by the pane: the translation on screen is gone.
    void dropTranslation();

    // "Export as EML..." (the stored record as a file) and "Save As..." (the
    // HTML the pane holds): each asks for a place through saveFileRequested,
    // answered by chooseSaveFile or cancelSaveFile with the request's number.
    Q_INVOKABLE void exportEML();
    Q_INVOKABLE void saveBodyAs();
    Q_INVOKABLE void chooseSaveFile(int request, const QUrl &file);
    Q_INVOKABLE void cancelSaveFile(int request);

Q_SIGNALS:
    void messageChanged();
    void toolbarItemsStringChanged();
    void showSnoozeChanged();
    void toolbarSwitchesChanged();
    void showToolbarCustomizationChanged();
    void translationChanged();
    void meetingNotesChanged();
    void readAloudChanged();
    void saveFileRequested(int request, const QString &title, const QString &proposedName,
                           const QStringList &nameFilters);

private:
    friend class MessageDetailViewModel;
    // The row follows the cached AI-key presence as long as `link` lives.
    void followKeys(AIKeyPresence *keys, QObject *link);
    // A stored key for any vendor and the user's toggle of the action.
    bool offersAIAction(UserFeatureFlag toggle) const;
    orvane::Task<> readAloud(QString text);
    orvane::Task<> stopReading();
    orvane::Task<> runExportEML();
    void reportTransientError(const QString &text);

    MessageDetailViewModel &m_pane;
    bool m_showSnooze = false;
    // The arrangement last announced: a rewrite of the settings file that
    // leaves it alone announces nothing.
    QString m_announcedToolbarItems;
    bool m_showToolbarCustomization = false;
    bool m_isTranslated = false;
    QString m_targetTranslationLanguage = QStringLiteral("English");
    bool m_isGeneratingMeetingNotes = false;
    bool m_isReadingAloud = false;
    PendingSaves m_pendingSaves;
};

} // namespace orvane
