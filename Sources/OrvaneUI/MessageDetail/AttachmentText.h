#pragma once

#include <QString>

namespace orvane {

// The texts the attachment strip shows around its tiles.
namespace AttachmentText {

// A file name from mail as it is shown: without the characters that turn
// text around or embed it (U+202A-U+202E, U+2066-U+2069, the marks U+200E,
// U+200F and U+061C), so that "invoice<U+202E>fdp.desktop" reads as what it
// is rather than as "invoicepotksed.pdf".
QString plainName(const QString &fileName);
// The same inside a sentence: isolated (FSI ... PDI), so that a name in a
// right-to-left script keeps its own order and leaves the sentence's alone.
QString isolatedName(const QString &fileName);

// A byte count as file sizes are shown on the desktop: decimal units
// (1 KB = 1,000 bytes), whole bytes and kilobytes, one fraction digit for
// megabytes and two above, trailing zeros dropped; "Zero KB" for nothing.
QString sizeText(qint64 bytes);
// "1 Attachment", "3 Attachments".
QString countText(qsizetype count);
// The alert's informative text: the message behind "Attachment download
// failed: ", which a message that already carries that prefix keeps once.
QString alertText(const QString &message);
// One line of the alert after "Download All" into a folder: the attachment
// that was not saved, by name, and why.
QString notSavedText(const QString &fileName, const QString &reason);
// What the folder chooser asks: always the plural form.
QString folderChooserMessage(qsizetype count);
// What it asks when one attachment is downloaded: its name.
QString folderChooserMessage(const QString &fileName);

} // namespace AttachmentText
} // namespace orvane
