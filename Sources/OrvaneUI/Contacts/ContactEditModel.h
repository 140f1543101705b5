#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneUI/Contacts/ContactsPanelModel.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace orvane::ui {

// The contact edit sheet: a new contact, or the panel's selected one, five
// fields, and the save into the contacts table. A stored new contact goes
// to the panel's list, a stored change to the panel's selection. The row is
// written to the contacts table, then the contact (phone included: the
// table has no place for it) to the desktop's address book.
class ContactEditModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(ContactsPanelModel *panel READ panel WRITE setPanel NOTIFY panelChanged)
    Q_PROPERTY(bool editing READ editing NOTIFY fieldsChanged)
    Q_PROPERTY(QString heading READ heading NOTIFY fieldsChanged)
    Q_PROPERTY(QString email MEMBER m_email NOTIFY fieldsChanged)
    Q_PROPERTY(QString name MEMBER m_name NOTIFY fieldsChanged)
    Q_PROPERTY(QString phone MEMBER m_phone NOTIFY fieldsChanged)
    Q_PROPERTY(QString company MEMBER m_company NOTIFY fieldsChanged)
    Q_PROPERTY(QString title MEMBER m_title NOTIFY fieldsChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY fieldsChanged)
    Q_PROPERTY(QString saveError READ saveError NOTIFY saveErrorChanged)

public:
    struct Services {
        std::function<orvane::Task<>(QString id, QString email, std::optional<QString> name,
                                     std::optional<QString> companyName, std::optional<QString> title,
                                     qint64 messageCount, QDateTime firstSeenDate, QDateTime lastSeenDate,
                                     QDateTime createdAt, QDateTime updatedAt)>
            upsertContact;
        // Into the address book: the entry the contact was merged with (if
        // any), the address it had, then name, address, phone, company and
        // title. Answers the entry's identifier, none without access.
        std::function<orvane::Task<std::optional<QString>>(
            std::optional<QString> entryID, QString previousEmail, QString name, QString email,
            std::optional<QString> phone, std::optional<QString> companyName, std::optional<QString> title)>
            saveToAddressBook;
        // The repository's contacts table and the address book; what is
        // missing stays empty.
        static Services over(MessageRepository *repository, std::shared_ptr<ContactsManager> addressBook);
    };

    // The repository and the address book of the services it is handed.
    explicit ContactEditModel(QObject *parent = nullptr);
    explicit ContactEditModel(Services services, QObject *parent = nullptr);

    void classBegin() override { useServices(ViewServices::of(this)); }
    void componentComplete() override {}
    void useServices(const ViewServices &services);

    ContactsPanelModel *panel() const { return m_panel; }
    void setPanel(ContactsPanelModel *panel);
    bool editing() const { return m_contact.has_value(); }
    QString heading() const;
    bool canSave() const { return !trimmedEmail(m_email).isEmpty(); }
    QString saveError() const { return m_saveError.value_or(QString()); }

    // Each showing starts afresh: empty fields for a new contact, the
    // selected contact's for an edit.
    Q_INVOKABLE void beginNew();
    Q_INVOKABLE void beginEdit();
    void begin(std::optional<MergedContact> contact);
    void setFields(QString email, QString name, QString phone = {}, QString company = {}, QString title = {});

    // The row written, then the panel told; a failure stays in saveError.
    orvane::Task<> save();
    Q_INVOKABLE void startSave();

    // Without the spaces and tabs at both ends; line breaks stay.
    static QString trimmedEmail(const QString &text);

Q_SIGNALS:
    void panelChanged();
    void fieldsChanged();
    void saveErrorChanged();
    // The contact was stored: the sheet closes.
    void saved();

private:
    Services m_services;
    bool m_usesViewEngines = false;
    QPointer<ContactsPanelModel> m_panel;
    std::optional<MergedContact> m_contact;
    QString m_email;
    QString m_name;
    QString m_phone;
    QString m_company;
    QString m_title;
    std::optional<QString> m_saveError;
    // The sheet is reused: each showing has its own number. A save begun in
    // an earlier one (Cancel does not stop it) still ends, and a stored row
    // still reaches the panel, but it neither closes nor writes into the
    // sheet shown since.
    quint64 m_presentation = 0;
};

} // namespace orvane::ui
