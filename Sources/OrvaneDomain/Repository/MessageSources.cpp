#include "OrvaneDomain/Repository/MessageSources.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneNetwork/IMAP/IMAPBodyPart.h"
#include "OrvaneNetwork/MIME/MIMEParser.h"

#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Store/DatabaseManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

using namespace Qt::StringLiterals;

namespace orvane::MessageSources {

namespace {

std::optional<QString> sourcePath(const QString &messageID)
{
    const std::optional<QString> base = folder();
    if (!base)
        return std::nullopt;
    return AppPaths::childPath(*base, messageID + u".eml"_s);
}

} // namespace

std::optional<QString> folder()
{
    const std::optional<QString> support = AppPaths::applicationSupportDirectory();
    if (!support)
        return std::nullopt;
    return *support + u'/' + AppConstants::appShortName() + u"/Message Sources"_s;
}

void store(const QString &messageID, const QByteArray &source)
{
    const std::optional<QString> path = sourcePath(messageID);
    if (!path)
        throw FileSystemError(messageID, u"No place to keep the message's source"_s);
    AppPaths::writeFileAtomically(*path, source);
}

std::optional<QByteArray> load(const QString &messageID)
{
    const std::optional<QString> path = sourcePath(messageID);
    if (!path)
        return std::nullopt;
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FileSystemError(*path, file.errorString());
    return bytes;
}

void remove(const QString &messageID)
{
    if (const std::optional<QString> path = sourcePath(messageID))
        QFile::remove(*path);
}

orvane::Task<qsizetype> removeUnreferenced(DatabaseManager &database, QDateTime before)
{
    const std::optional<QString> base = folder();
    if (!base)
        co_return 0;
    QJsonArray candidates;
    const QFileInfoList files =
        QDir(*base).entryInfoList({u"*.eml"_s}, QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo &file : files)
        if (file.lastModified() < before)
            candidates.append(file.completeBaseName());
    if (candidates.isEmpty())
        co_return 0;
    const QByteArray ids = QJsonDocument(candidates).toJson(QJsonDocument::Compact);
    const QSet<QString> live = co_await database.read([ids](DatabaseConnection &db) {
        QSet<QString> found;
        for (const Row &row : db.fetchAll(u"SELECT id FROM messages WHERE id IN (SELECT value FROM json_each(?))"_s,
                                          {QString::fromUtf8(ids)}))
            if (const std::optional<QString> id = row.optionalText(u"id"_s))
                found.insert(*id);
        return found;
    });
    qsizetype removed = 0;
    for (const QJsonValue &candidate : std::as_const(candidates)) {
        const QString id = candidate.toString();
        if (live.contains(id))
            continue;
        if (const std::optional<QString> path = sourcePath(id); path && QFile::remove(*path))
            ++removed;
    }
    co_return removed;
}

std::optional<QByteArray> partContent(const QByteArray &source, const QString &partNumber,
                                      const QString &transferEncoding)
{
    return partContent(MIMEParser::parsePart(source), partNumber, transferEncoding);
}

std::optional<QByteArray> partContent(const MIMEParser::MIMEPart &root, const QString &partNumber,
                                      const QString &transferEncoding)
{
    const MIMEParser::MIMEPart *part = &root;
    if (partNumber != u"TEXT"_s && !(partNumber == u"1"_s && !root.isMultipart())) {
        for (QStringView step : QStringView(partNumber).split(u'.')) {
            bool ok = false;
            const int index = step.toInt(&ok) - 1;
            if (!ok || index < 0 || index >= part->subParts.size())
                return std::nullopt;
            part = &part->subParts[index];
        }
    }
    return imap::IMAPBodyPart::decode(part->body().toByteArray(), transferEncoding);
}

} // namespace orvane::MessageSources
