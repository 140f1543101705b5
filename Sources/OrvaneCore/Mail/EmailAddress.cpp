#include "OrvaneCore/Mail/EmailAddress.h"

namespace orvane {

QString foldedAddress(QStringView address)
{
    return address.toString().toLower();
}

QString EmailAddress::rfc5322() const
{
    if (!displayName || displayName->isEmpty())
        return address;
    QString result;
    result.reserve(displayName->size() + address.size() + 8);
    result.append(QLatin1Char('"'));
    for (const QChar c : *displayName) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"')) {
            result.append(QLatin1Char('\\'));
            result.append(c);
        } else if (c.unicode() < 0x20) {
            result.append(QLatin1Char(' '));
        } else {
            result.append(c);
        }
    }
    result.append(QLatin1String("\" <"));
    result.append(address);
    result.append(QLatin1Char('>'));
    return result;
}

namespace {

// Walks an address line keeping track of where each character stands:
// inside a quoted string (with its quoted pairs), angle brackets or a
// comment, or outside all three.
struct AddressLineScanner {
    bool inQuotes = false;
    bool escaped = false;
    int angle = 0;
    int comment = 0;

    bool atTopLevel() const { return !inQuotes && angle == 0 && comment == 0; }

    // Takes one character; answers whether it stood at the top level.
    bool take(QChar c)
    {
        if (inQuotes) {
            if (escaped)
                escaped = false;
            else if (c == u'\\')
                escaped = true;
            else if (c == u'"')
                inQuotes = false;
            return false;
        }
        if (comment > 0) {
            if (escaped)
                escaped = false;
            else if (c == u'\\')
                escaped = true;
            else if (c == u'(')
                ++comment;
            else if (c == u')')
                --comment;
            return false;
        }
        if (angle > 0) {
            if (c == u'>')
                --angle;
            return false;
        }
        switch (c.unicode()) {
        case u'"':
            inQuotes = true;
            return false;
        case u'(':
            ++comment;
            return false;
        case u'<':
            ++angle;
            return false;
        default:
            return true;
        }
    }
};

// A display name as typed: a wholly quoted one without its quotes and with
// its quoted pairs resolved, any other as it stands.
QString unquotedName(const QString &name)
{
    if (name.size() < 2 || !name.startsWith(u'"') || !name.endsWith(u'"'))
        return name;
    QString out;
    out.reserve(name.size());
    for (qsizetype i = 1; i < name.size() - 1; ++i) {
        if (name.at(i) == u'\\' && i + 1 < name.size() - 1)
            ++i;
        out.append(name.at(i));
    }
    return out.trimmed();
}

EmailAddress parseEntry(const QString &entry)
{
    // The address is the bracketed part that ends the entry, found outside
    // any quoted name.
    if (entry.endsWith(u'>')) {
        AddressLineScanner scanner;
        qsizetype open = -1;
        for (qsizetype i = 0; i < entry.size(); ++i) {
            if (scanner.atTopLevel() && entry.at(i) == u'<')
                open = i;
            scanner.take(entry.at(i));
        }
        if (open >= 0 && scanner.atTopLevel()) {
            const QString address = entry.mid(open + 1, entry.size() - open - 2).trimmed();
            if (!address.isEmpty()) {
                const QString name = unquotedName(entry.left(open).trimmed());
                return {address, name.isEmpty() ? std::nullopt : std::optional(name)};
            }
        }
    }
    return {entry, std::nullopt};
}

} // namespace

QList<EmailAddress> EmailAddress::parseList(const QString &text)
{
    QList<EmailAddress> found;
    const auto add = [&found](const QString &entry) {
        const QString trimmed = entry.trimmed();
        if (!trimmed.isEmpty())
            found.append(parseEntry(trimmed));
    };
    AddressLineScanner scanner;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (scanner.take(text.at(i)) && text.at(i) == u',') {
            add(text.mid(start, i - start));
            start = i + 1;
        }
    }
    add(text.mid(start));
    return found;
}

bool EmailAddress::endsInsideEntry(const QString &text)
{
    AddressLineScanner scanner;
    for (const QChar c : text)
        scanner.take(c);
    return !scanner.atTopLevel();
}

bool EmailAddress::isMailbox(const QString &text)
{
    const qsizetype at = text.lastIndexOf(u'@');
    if (at <= 0 || at == text.size() - 1 || text.size() > 254)
        return false;
    for (const QChar c : text)
        if (c.isSpace() || c.category() == QChar::Other_Control || c == u'<' || c == u'>' || c == u',')
            return false;
    const QString domain = text.mid(at + 1);
    if (domain.startsWith(u'[') && domain.endsWith(u']'))
        return domain.size() > 2;
    for (const QString &label : domain.split(u'.'))
        if (label.isEmpty() || label.startsWith(u'-') || label.endsWith(u'-'))
            return false;
    return !text.left(at).contains(u'@') || text.startsWith(u'"');
}

size_t qHash(const EmailAddress &value, size_t seed) noexcept
{
    return qHashMulti(seed, value.address, value.displayName.has_value(), value.displayName.value_or(QString()));
}

} // namespace orvane
