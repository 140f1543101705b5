#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneUI/Contacts/ContactMerger.h"
#include "OrvaneUI/Support/ViewServices.h"

#include <QAbstractListModel>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace orvane::ui {

// The contacts panel: the merged list (the filtered part, grouped under
// initials, as rows with a "letterKey" for the list's sections), the
// selection and the search text, and what the detail view and the edit
// sheet report back. The panel writes nothing itself; it mirrors what they
// stored, and reloads only when a new panel is made. Of the program it uses
// the compose window and the status board's passing error, from the view
// services (QML's, when QML begins it, or those its maker hands it).
class ContactsPanelModel : public QAbstractListModel, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY rowsChanged)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectionChanged)
    // The row showing the selection, -1 when it is hidden or none.
    Q_PROPERTY(int selectedRow READ selectedRow NOTIFY selectionChanged)
    // The selected contact for the detail view: { id, email, displayName,
    // initial, phone, company, title (absent fields left out),
    // messageCountText, lastText (empty without a date), deleteTitle }.
    Q_PROPERTY(QVariantMap selected READ selectedMap NOTIFY selectionChanged)

public:
    enum Role { IdRole = Qt::UserRole + 1, DisplayNameRole, EmailRole, LetterKeyRole };

    struct Services {
        std::function<orvane::Task<QList<Contact>>()> fetchContacts;
        // The address book's entries; empty without access (never asks).
        std::function<orvane::Task<QList<ContactResult>>()> fetchAllContacts;
        std::function<orvane::Task<>(QString)> deleteContact;
        // Removes the address-book entry of that identifier.
        std::function<orvane::Task<>(QString)> deleteBookEntry;
        // The repository's contacts table and the address book; what is
        // missing stays empty.
        static Services over(MessageRepository *repository, std::shared_ptr<ContactsManager> addressBook);
    };

    // The repository and the address book of the services it is handed.
    explicit ContactsPanelModel(QObject *parent = nullptr);
    explicit ContactsPanelModel(Services services, QObject *parent = nullptr);
    ~ContactsPanelModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void classBegin() override { useServices(ViewServices::of(this)); }
    void componentComplete() override {}
    void useServices(ViewServices services);
    const QString &searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    bool hasSelection() const { return m_selected.has_value(); }
    int selectedRow() const;
    QVariantMap selectedMap() const;
    const std::optional<MergedContact> &selected() const { return m_selected; }
    const QList<MergedContact> &contacts() const { return m_contacts; }

    // The application contacts (a failed read counts as none), then the
    // address book, merged.
    orvane::Task<> load();
    Q_INVOKABLE void start();

    // The user's choice in the list: the first contact with that id; an
    // empty id clears the selection.
    Q_INVOKABLE void select(const QString &id);
    // The edit sheet stored a new contact: it joins the list in name order.
    void contactCreated(MergedContact contact);
    // The detail view's edit stored a change: replaced in place, selected.
    void contactChanged(MergedContact contact);
    // The detail view removed the contact: every entry with the id goes.
    void contactDeleted(const QString &id);

    // "Email": the compose window with the selected address as its one To.
    Q_INVOKABLE void emailSelected();
    // "Delete" confirmed: the address-book entry the contact was listed
    // with, then the row, then the list; a refusal keeps all three (an
    // entry left behind would list the contact again).
    orvane::Task<> deleteSelected();
    Q_INVOKABLE void confirmDelete();

    // The list's order of rows: contacts whose names contain the text
    // (case folded in the system locale) or, failing that, whose addresses
    // do, in the panel's order.
    static QList<MergedContact> filtered(const QList<MergedContact> &contacts, const QString &text);
    // The section of a name: its first user-perceived character in upper
    // case ("" for an empty name).
    static QString letterKey(const QString &displayName);
    // The filtered contacts grouped by letter key, groups by code points.
    static QList<MergedContact> grouped(const QList<MergedContact> &contacts);
    // "Jan 5" style: the locale's pattern for abbreviated month and day.
    static QString shortMonthDay(const QDateTime &date);
    // "mailto:" with the address as one RFC 6068 "to", so no "?" or "&" in
    // it can add a recipient, a subject or a body.
    static QUrl mailtoLink(const QString &address);

Q_SIGNALS:
    void searchTextChanged();
    void rowsChanged();
    void selectionChanged();

private:
    void rebuildRows();

    Services m_services;
    bool m_usesViewEngines = false;
    ViewServices m_viewServices;
    QList<MergedContact> m_contacts;
    QList<MergedContact> m_rows;
    std::optional<MergedContact> m_selected;
    QString m_searchText;
};

} // namespace orvane::ui
