#pragma once

#include "OrvaneCore/Settings/KeyboardShortcutRegistry.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace orvane {

// The keyboard-shortcut sheet: the fixed help list narrowed by the filter
// field and grouped by section. It shows the help's texts only, never what
// the user changed in the shortcut store.
class ShortcutSheetModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString filterText READ filterText WRITE setFilterText NOTIFY filterTextChanged)
    // [{ title, systemImage, rows: [{ id, description, caps: [text] }] }]
    Q_PROPERTY(QVariantList sections READ sections NOTIFY filterTextChanged)
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY filterTextChanged)
    // What the empty state says, quoting the filter as typed.
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY filterTextChanged)

public:
    using Category = KeyboardShortcutDefinition::Category;
    using Group = QPair<Category, QList<KeyboardShortcutDefinition>>;

    using QObject::QObject;

    QString filterText() const { return m_filterText; }
    void setFilterText(const QString &text);

    QVariantList sections() const;
    bool isEmpty() const { return filteredDefinitions(m_filterText).isEmpty(); }
    QString emptyText() const;

    // The rows whose description, keys or section title hold the trimmed
    // filter, in any letter case; every row for a blank filter. Ids are not
    // searched. Registry order.
    static QList<KeyboardShortcutDefinition> filteredDefinitions(const QString &filter);
    // The non-empty sections of the filtered rows, in section order.
    static QList<Group> groupedDefinitions(const QString &filter);
    // One piece of a keys text as its key cap, named as this desktop names
    // the keys the program binds: Cmd is Ctrl, Ctrl is Meta, Opt is Alt.
    Q_INVOKABLE static QString displayKey(const QString &piece);
    // The caps of a whole keys text ("Cmd+Shift+R"), empty pieces left out.
    static QStringList keyCaps(const QString &keys);

Q_SIGNALS:
    void filterTextChanged();

private:
    QString m_filterText;
};

} // namespace orvane
