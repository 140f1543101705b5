#include "OrvaneNetwork/MIME/MIMEHeaderParameters.h"

#include "OrvaneCore/Text/Charset.h"
#include "OrvaneCore/Text/TransferEncoding.h"
#include "OrvaneNetwork/MIME/MIMETextUtilities.h"

#include <QHash>
#include <QList>

namespace orvane::MIMEHeaderParameters {

using mimetext::isSpaceOrTab;
using mimetext::trimSpacesTabs;

namespace {

struct RawParameter {
    QString name; // lower case, as written (with any "*0*" suffix)
    Value value;
};

bool isTokenChar(QChar c)
{
    return c > u' ' && c < QChar(0x7F) && c != u'=' && c != u';' && c != u'"';
}

// Where the parameters begin: after the first ";", or at the first
// `token=` after a blank when the ";" is missing before it.
qsizetype parametersStart(QStringView value)
{
    const qsizetype semicolon = value.indexOf(u';');
    const qsizetype limit = semicolon < 0 ? value.size() : semicolon;
    for (qsizetype i = 1; i < limit; ++i) {
        if (!isSpaceOrTab(value[i - 1]) || !isTokenChar(value[i]))
            continue;
        qsizetype j = i;
        while (j < limit && isTokenChar(value[j]))
            ++j;
        while (j < limit && isSpaceOrTab(value[j]))
            ++j;
        if (j < limit && value[j] == u'=')
            return i;
    }
    return semicolon < 0 ? value.size() : semicolon + 1;
}

QList<RawParameter> parameters(QStringView value)
{
    QList<RawParameter> result;
    const qsizetype n = value.size();
    qsizetype i = parametersStart(value);
    while (i < n) {
        while (i < n && (isSpaceOrTab(value[i]) || value[i] == u';'))
            ++i;
        const qsizetype nameStart = i;
        while (i < n && value[i] != u'=' && value[i] != u';')
            ++i;
        if (i >= n || value[i] == u';')
            continue; // a word without "=" names nothing
        const QString name = trimSpacesTabs(value.sliced(nameStart, i - nameStart)).toString().toLower();
        ++i; // "="
        while (i < n && isSpaceOrTab(value[i]))
            ++i;
        RawParameter parameter{name, {}};
        if (i < n && value[i] == u'"') {
            parameter.value.quoted = true;
            ++i;
            while (i < n && value[i] != u'"') {
                if (value[i] == u'\\' && i + 1 < n)
                    ++i;
                parameter.value.text += value[i];
                ++i;
            }
            // Anything between the closing quote and the next ";" is noise.
            while (i < n && value[i] != u';')
                ++i;
        } else {
            const qsizetype start = i;
            while (i < n && value[i] != u';')
                ++i;
            parameter.value.text = trimSpacesTabs(value.sliced(start, i - start)).toString();
        }
        if (!name.isEmpty())
            result.append(std::move(parameter));
    }
    return result;
}

// The first parameter of each name. Looked up once per section of a
// continued value: read through the list each time, a file name sent in
// 100,000 sections took half a minute to put together.
class ByName {
public:
    explicit ByName(const QList<RawParameter> &all)
    {
        m_first.reserve(all.size());
        for (const RawParameter &parameter : all) {
            if (!m_first.contains(parameter.name))
                m_first.insert(parameter.name, &parameter);
        }
    }

    const RawParameter *operator()(const QString &name) const { return m_first.value(name, nullptr); }

private:
    QHash<QString, const RawParameter *> m_first;
};

// An extended value's text as bytes: `charset'language'%XX...` for the first
// section, percent escapes alone for later ones.
QByteArray extendedBytes(const QString &text, bool first, QString *charset)
{
    QString data = text;
    if (first) {
        const qsizetype quote = text.indexOf(u'\'');
        const qsizetype second = quote < 0 ? -1 : text.indexOf(u'\'', quote + 1);
        if (second >= 0) {
            *charset = text.first(quote);
            data = text.sliced(second + 1);
        }
    }
    return TransferEncoding::decodePercentEscapes(data.toUtf8());
}

QString textOf(const QByteArray &bytes, const QString &charsetName)
{
    if (const auto charset = Charset::fromName(charsetName)) {
        if (auto text = charset->decode(bytes))
            return *text;
    }
    return TextDecoding::utf8OrLatin1(bytes);
}

} // namespace

std::optional<Value> find(QStringView headerValue, QStringView name)
{
    const QList<RawParameter> all = parameters(headerValue);
    const ByName lookup(all);
    const QString base = name.toString().toLower();

    // Continuations: name*0 (or name*0*), name*1, ... as long as they go on.
    if (lookup(base + QStringLiteral("*0")) || lookup(base + QStringLiteral("*0*"))) {
        QByteArray bytes;
        QString charset;
        for (int section = 0;; ++section) {
            const QString plainKey = base + u'*' + QString::number(section);
            if (const RawParameter *extended = lookup(plainKey + u'*')) {
                bytes += extendedBytes(extended->value.text, section == 0, &charset);
            } else if (const RawParameter *plain = lookup(plainKey)) {
                bytes += plain->value.text.toUtf8();
            } else {
                break;
            }
        }
        return Value{textOf(bytes, charset), true};
    }
    if (const RawParameter *extended = lookup(base + u'*')) {
        QString charset;
        const QByteArray bytes = extendedBytes(extended->value.text, true, &charset);
        return Value{textOf(bytes, charset), true};
    }
    if (const RawParameter *plain = lookup(base))
        return plain->value;
    return std::nullopt;
}

} // namespace orvane::MIMEHeaderParameters
