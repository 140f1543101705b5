#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneData/Records/Contact.h"
#include "OrvaneData/Records/EmailTemplate.h"
#include "OrvaneDomain/MailMerge/MailMergeTemplate.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace orvane {
class AccountRoster;
class MailMergeEngine;
struct ViewServices;
}

namespace orvane::ui {

// The mail merge wizard's whole state and its four steps: the template
// (subject and body with {{placeholders}}), the recipients (a CSV file or
// stored contacts), the map from columns to placeholders, and the preview
// with Send All and Save as Drafts. Each step's own fields start afresh
// whenever the step is shown; the template, rows and map live as long as
// the sheet.
class MailMergeWizardModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(int step READ step NOTIFY stepChanged)
    Q_PROPERTY(bool showsBack READ showsBack NOTIFY stateChanged)

    // Step 1.
    Q_PROPERTY(QString subject READ subject WRITE setSubject NOTIFY templateFieldsChanged)
    Q_PROPERTY(QString bodyText READ bodyText WRITE setBodyText NOTIFY templateFieldsChanged)
    // ["— compose inline —", name...] while templates are stored, else [].
    Q_PROPERTY(QStringList templateChoices READ templateChoices NOTIFY templatesChanged)
    Q_PROPERTY(bool canLeaveTemplate READ canLeaveTemplate NOTIFY templateFieldsChanged)

    // Step 2.
    Q_PROPERTY(int sourceIndex READ sourceIndex WRITE setSourceIndex NOTIFY recipientsChanged)
    Q_PROPERTY(QString csvError READ csvError NOTIFY recipientsChanged)
    Q_PROPERTY(QString loadedText READ loadedText NOTIFY recipientsChanged)
    // [{ id, label, email, selected }] in the stored order.
    Q_PROPERTY(QVariantList contacts READ contacts NOTIFY recipientsChanged)
    Q_PROPERTY(bool canLeaveRecipients READ canLeaveRecipients NOTIFY recipientsChanged)

    // Step 3: [{ column, choices: ["(skip)", "{{name}}"...], selectedIndex }].
    Q_PROPERTY(QVariantList mappingRows READ mappingRows NOTIFY stateChanged)

    // Step 4.
    Q_PROPERTY(QVariantList previews READ previews NOTIFY stateChanged)
    Q_PROPERTY(QString previewCaption READ previewCaption NOTIFY stateChanged)
    Q_PROPERTY(QString sendAllTitle READ sendAllTitle NOTIFY stateChanged)
    Q_PROPERTY(bool isSending READ isSending NOTIFY stateChanged)
    Q_PROPERTY(int sentCount READ sentCount NOTIFY stateChanged)
    Q_PROPERTY(QString sendError READ sendError NOTIFY stateChanged)
    Q_PROPERTY(QString sentText READ sentText NOTIFY stateChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY stateChanged)
    Q_PROPERTY(bool canSaveDrafts READ canSaveDrafts NOTIFY stateChanged)

public:
    struct Services {
        std::function<orvane::Task<QList<EmailTemplate>>()> fetchEmailTemplates;
        std::function<orvane::Task<QList<Contact>>()> fetchContacts;
        // The accounts a merge may go from; without them none is sent.
        QPointer<AccountRoster> accounts;
        // Sends the merge or keeps it as drafts; without one nothing goes.
        MailMergeEngine *engine = nullptr;
        // The store's lists, the accounts and the engine among `engines`.
        static Services standard(const ViewServices &engines);
    };

    // QML's: the services come from its engine when it begins the model.
    explicit MailMergeWizardModel(QObject *parent = nullptr);
    explicit MailMergeWizardModel(Services services, QObject *parent = nullptr);
    ~MailMergeWizardModel() override;

    void classBegin() override;
    void componentComplete() override {}

    int step() const { return m_step; }
    bool showsBack() const { return m_step >= 2 && m_sentCount == 0; }
    const MailMergeTemplate &mergeTemplate() const { return m_template; }
    const QList<RecipientRow> &recipients() const { return m_recipients; }
    const QMap<QString, QString> &fieldMap() const { return m_fieldMap; }
    // The rows as the engine gets them: each value under its column's
    // placeholder, else under the column's lower-case name.
    QList<RecipientRow> mappedRecipients() const;

    QString subject() const { return m_subject; }
    void setSubject(const QString &subject);
    QString bodyText() const { return m_bodyText; }
    void setBodyText(const QString &bodyText);
    QStringList templateChoices() const;
    bool canLeaveTemplate() const { return !m_subject.isEmpty() || !m_bodyText.isEmpty(); }

    int sourceIndex() const { return m_sourceIndex; }
    void setSourceIndex(int index);
    QString csvError() const { return m_csvError.value_or(QString()); }
    QString loadedText() const;
    QVariantList contacts() const;
    bool canLeaveRecipients() const { return !m_recipients.isEmpty() || !m_selectedContactIDs.isEmpty(); }

    QStringList columns() const;
    QVariantList mappingRows() const;

    QList<RenderedMessage> previewMessages() const;
    QVariantList previews() const;
    QString previewCaption() const;
    QString sendAllTitle() const;
    bool isSending() const { return m_isSending; }
    int sentCount() const { return m_sentCount; }
    QString sendError() const { return m_sendError.value_or(QString()); }
    QString sentText() const;
    bool canSend() const { return !m_isSending && m_sentCount == 0 && !m_recipients.isEmpty(); }
    bool canSaveDrafts() const { return !m_isSending && m_sentCount == 0; }

    Q_INVOKABLE void back();
    // Step 1: the n-th choice of templateChoices (0 composes inline).
    Q_INVOKABLE void chooseTemplate(int choice);
    Q_INVOKABLE void nextFromTemplate();
    // Step 2.
    Q_INVOKABLE void importCSV(const QUrl &file);
    orvane::Task<> importCSVFile(QString path);
    Q_INVOKABLE void setContactSelected(const QString &id, bool selected);
    Q_INVOKABLE void nextFromRecipients();
    // Step 3: an empty placeholder skips the column.
    Q_INVOKABLE void mapColumn(const QString &column, const QString &placeholder);
    Q_INVOKABLE void nextFromMapping();
    // Step 4.
    Q_INVOKABLE void sendAll();
    Q_INVOKABLE void saveDrafts();
    orvane::Task<> startSendAll(std::optional<QDateTime> scheduledFor);
    orvane::Task<> startSaveDrafts();

Q_SIGNALS:
    void stepChanged();
    void stateChanged();
    void templateFieldsChanged();
    void templatesChanged();
    void recipientsChanged();

private:
    void showStep(int step);
    void loadTemplates();
    void loadContacts();
    template<typename T>
    void loadForShowing(const std::function<orvane::Task<QList<T>>()> &fetch,
                        void (*apply)(MailMergeWizardModel &, QList<T>));
    std::optional<QString> chosenAccount();
    // What a send or a draft save works on, taken when it starts; none (and
    // the account error shown) without an account.
    struct Run {
        MailMergeTemplate mergeTemplate;
        QList<RecipientRow> rows;
        QString accountID;
    };
    std::optional<Run> beginRun();

    Services m_services;
    int m_step = 1;
    MailMergeTemplate m_template;
    QList<RecipientRow> m_recipients;
    QMap<QString, QString> m_fieldMap;
    bool m_isSending = false;
    int m_sentCount = 0;
    std::optional<QString> m_sendError;

    QString m_subject;
    QString m_bodyText;
    QList<EmailTemplate> m_existingTemplates;
    int m_sourceIndex = 0;
    std::optional<QString> m_csvError;
    QList<Contact> m_contacts;
    QSet<QString> m_selectedContactIDs;
    // Bumped whenever a step is shown, so a load for an earlier showing
    // lands nowhere.
    int m_showing = 0;
};

} // namespace orvane::ui
