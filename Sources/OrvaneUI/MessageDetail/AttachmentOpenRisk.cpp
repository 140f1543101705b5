#include "OrvaneUI/MessageDetail/AttachmentOpenRisk.h"

#include "OrvaneDomain/Export/AttachmentSaver.h"
#include "OrvaneUI/MessageDetail/AttachmentText.h"

#include <QMimeDatabase>
#include <QMimeType>

#include <array>
#include <utility>

using namespace Qt::StringLiterals;

namespace orvane::AttachmentOpenRisk {

namespace {

// Checked in order: a script is also an executable to the MIME database, and
// is named as the more precise kind.
const std::array<std::pair<QLatin1StringView, QLatin1StringView>, 12> runnableTypes{{
    {"application/x-desktop"_L1, "a desktop launcher"_L1},
    {"application/x-shellscript"_L1, "a shell script"_L1},
    {"application/x-ms-dos-executable"_L1, "a Windows program"_L1},
    {"application/x-msdownload"_L1, "a Windows program"_L1},
    {"application/vnd.microsoft.portable-executable"_L1, "a Windows program"_L1},
    {"application/x-msi"_L1, "a Windows installer"_L1},
    {"application/x-java-archive"_L1, "a Java program"_L1},
    {"application/vnd.appimage"_L1, "a program"_L1},
    {"application/x-pie-executable"_L1, "a program"_L1},
    {"application/x-sharedlib"_L1, "a program library"_L1},
    {"application/x-executable"_L1, "a program"_L1},
    {"application/x-object"_L1, "a program object"_L1},
}};

std::optional<RunnableKind> runnableKindOf(const QMimeType &type)
{
    if (!type.isValid() || type.isDefault())
        return std::nullopt;
    for (const auto &[name, description] : runnableTypes) {
        if (!type.inherits(name))
            continue;
        // Python, Perl and the like are executables that are also text.
        if (name == "application/x-executable"_L1 && type.inherits(u"text/plain"_s))
            return RunnableKind{u"a script"_s, type.name()};
        return RunnableKind{QString(description), type.name()};
    }
    return std::nullopt;
}

} // namespace

std::optional<RunnableKind> runnableKind(const QString &sentName, const QByteArray &data)
{
    static const QMimeDatabase database;
    // The desktop sees the name the file is written under, not the one the
    // message gave: "x.desktop/" reads as a folder and a name cut to fit
    // can end in ".sh" where the sent one went on. A name no file can take
    // is never written, and is judged as sent.
    QString fileName = sentName;
    try {
        fileName = AttachmentSaver::sanitized(sentName);
    } catch (const AttachmentSaver::AttachmentSaverError &) {
    }
    if (auto byName = runnableKindOf(database.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension)))
        return byName;
    // As the desktop decides: the name where it tells, else the bytes (an
    // ELF binary or a script without an extension).
    return runnableKindOf(database.mimeTypeForFileNameAndData(fileName, data));
}

QString questionTitle(const QString &fileName)
{
    return u"Open \u201c%1\u201d?"_s.arg(AttachmentText::isolatedName(fileName));
}

QString questionText(const QString &fileName, const RunnableKind &kind)
{
    return u"\u201c%1\u201d is %2 (%3). Opening it can run it on this computer. Open it only if you trust the "
           u"sender and expected this file."_s.arg(AttachmentText::isolatedName(fileName), kind.description,
                                                   kind.mimeType);
}

} // namespace orvane::AttachmentOpenRisk
