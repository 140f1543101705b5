#pragma once

#include <QString>

namespace orvane {

// The texts the attachment strip shows around its tiles.
namespace AttachmentText {

// A file name from mail as a tile shows it, and as a sentence does (see
// OrvaneCore/Text/DirectionControls.h), each control character in it "_"
// as in the file saved under it: a line break in a one-line tile would show
// "invoice.pdf" and hide the ".desktop" after it.
QString plainName(const QString &fileName);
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
