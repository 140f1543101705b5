#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace orvane {

// Whether opening an attachment with the desktop's default application can
// run something: a desktop launcher, a script, a program. The desktop picks
// the application by the file's name and, where the name says nothing, by
// its first bytes; the same is looked at here.
namespace AttachmentOpenRisk {

struct RunnableKind {
    // What the question calls it: "a shell script", "a program", ...
    QString description;
    // The MIME type that gave it away.
    QString mimeType;
};

// The kind when the file could run, nothing for a document. `sentName` is
// the name the message gives it.
std::optional<RunnableKind> runnableKind(const QString &sentName, const QByteArray &data);

// The question asked before such a file is opened.
QString questionTitle(const QString &fileName);
QString questionText(const QString &fileName, const RunnableKind &kind);

} // namespace AttachmentOpenRisk
} // namespace orvane
