#include "OrvaneDomain/Repository/MessageChanges.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QThread>

namespace orvane {

using namespace Qt::StringLiterals;

MessageChanges::MessageChanges()
{
    if (QCoreApplication *application = QCoreApplication::instance())
        moveToThread(application->thread());
}

void MessageChanges::publish(QStringList ids, QStringList columns)
{
    publish(MessageChange{std::move(ids), std::move(columns), std::nullopt});
}

void MessageChanges::publish(MessageChange change)
{
    if (change.ids.isEmpty() || change.columns.isEmpty())
        return;
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, change = std::move(change)] { publish(change); }, Qt::QueuedConnection);
        return;
    }
    Q_EMIT changed(change);
    Q_EMIT messagesChanged(change.ids, change.columns);
}

QStringList MessageChanges::columnsSetBy(const QString &sql)
{
    static const QRegularExpression bounds(u"\\bSET\\b(.*?)(\\bWHERE\\b|$)"_s,
                                           QRegularExpression::CaseInsensitiveOption
                                               | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression word(u"[A-Za-z_][A-Za-z0-9_]*"_s);
    const QRegularExpressionMatch assignments = bounds.match(sql);
    if (!assignments.hasMatch())
        return {};
    const QString text = assignments.captured(1);
    QStringList columns;
    int depth = 0;
    bool expectName = true;
    for (qsizetype at = 0; at < text.size();) {
        const QChar c = text.at(at);
        if (c == u'\'') {
            const qsizetype close = text.indexOf(u'\'', at + 1);
            at = close < 0 ? text.size() : close + 1;
            continue;
        }
        if (c == u'(' || c == u')') {
            depth += c == u'(' ? 1 : -1;
            ++at;
            continue;
        }
        if (c == u',' && depth == 0) {
            expectName = true;
            ++at;
            continue;
        }
        if (const QRegularExpressionMatch name = word.match(text, at, QRegularExpression::NormalMatch,
                                                            QRegularExpression::AnchorAtOffsetMatchOption);
            name.hasMatch()) {
            const QString token = name.captured();
            if (token.compare(u"CASE"_s, Qt::CaseInsensitive) == 0)
                ++depth;
            else if (token.compare(u"END"_s, Qt::CaseInsensitive) == 0)
                --depth;
            else if (expectName && depth == 0 && !columns.contains(token))
                columns.append(token);
            expectName = false;
            at += token.size();
            continue;
        }
        ++at;
    }
    return columns;
}

} // namespace orvane
