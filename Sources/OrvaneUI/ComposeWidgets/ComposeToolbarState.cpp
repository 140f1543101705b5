/*
 * Turns toolbar actions into rich-text commands and holds the settings shown beside them. The
 * sending methods all end in send(const RichTextCommand &), which stores the command and then
 * emits commandSent. Font name and size are read from UserDefaults at each call, whereas the
 * feature switches are copies that refreshToggles() renews. Links take a signal of their own.
 */
#include "OrvaneUI/ComposeWidgets/ComposeToolbarState.h"

#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneUI/ComposeWidgets/RichTextFormatter.h"
#include "OrvaneCore/Settings/UserFeatureFlags.h"

#include <QFontDatabase>

#include <algorithm>

namespace orvane::ui {

ComposeToolbarState::ComposeToolbarState(QObject *parent)
    : QObject(parent),
      m_selectedTextColor(RichTextFormatter::systemTextColor()),
      m_selectedHighlightColor(QColor::fromRgbF(1, 1, 0, 0.25f))
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime inAWeek = now.addDays(7);
    m_expiryDate = inAWeek.isValid() ? inAWeek : now;
    refreshToggles();
}

void ComposeToolbarState::setPendingCommand(const QVariant &command)
{
    // Signals even for an equal value, unlike the font setters, because a repeated command has to
    // be carried out again.
    m_pendingCommand = command;
    emit pendingCommandChanged();
}

void ComposeToolbarState::send(const RichTextCommand &command)
{
    // Assigned afresh each time: pressing Bold twice sends bold twice.
    setPendingCommand(QVariant::fromValue(command));
    emit commandSent(command);
}

void ComposeToolbarState::send(const QString &kind)
{
    // A name that stands for no command sends nothing.
    if (const auto command = RichTextCommand::fromName(kind))
        send(*command);
}

void ComposeToolbarState::sendHeading(int level)
{
    send(RichTextCommand::heading(level));
}

void ComposeToolbarState::sendTextColor(const QColor &color)
{
    send(RichTextCommand::textColor(color));
}

void ComposeToolbarState::sendHighlight(const QColor &color)
{
    send(RichTextCommand::highlight(color));
}

QString ComposeToolbarState::defaultFontName() const
{
    return UserDefaults::standard().stringValue(prefkeys::defaultComposeFontName).value_or(QStringLiteral("System"));
}

void ComposeToolbarState::setDefaultFontName(const QString &name)
{
    // Compared with the effective name, so choosing "System" while nothing is stored writes
    // nothing.
    if (name.isEmpty() || name == defaultFontName())
        return;
    UserDefaults::standard().set(prefkeys::defaultComposeFontName, name);
    emit defaultFontNameChanged();
    emit composeFontChanged();
}

double ComposeToolbarState::defaultFontSize() const
{
    return UserDefaults::standard().doubleValue(prefkeys::defaultComposeFontSize).value_or(14.0);
}

void ComposeToolbarState::setDefaultFontSize(double size)
{
    // Bounded before the comparison: asking for more than the maximum while the maximum is already
    // set neither writes nor signals.
    const double bounded = std::clamp(size, minimumFontSize, maximumFontSize);
    if (qFuzzyCompare(bounded, defaultFontSize()))
        return;
    UserDefaults::standard().set(prefkeys::defaultComposeFontSize, bounded);
    emit defaultFontSizeChanged();
    // Sent for a new name as well as a new size, so a listener that needs the whole font can
    // follow this one signal.
    emit composeFontChanged();
}

QStringList ComposeToolbarState::fontFamilies()
{
    QStringList families = QFontDatabase::families();
    // Case-sensitive order puts names in capitals before those in small letters. "System" is added
    // after sorting, so it stays on top.
    std::sort(families.begin(), families.end(),
              [](const QString &a, const QString &b) { return QString::compare(a, b, Qt::CaseSensitive) < 0; });
    families.prepend(QStringLiteral("System"));
    return families;
}

void ComposeToolbarState::refreshToggles()
{
    // All three copies are renewed before the single signal, so a listener does not see a mix of
    // old and new switches.
    m_readReceiptsEnabled = UserFeatureFlags::standard().isEnabled(UserFeatureFlag::readReceipts);
    m_emailExpiryEnabled = UserFeatureFlags::standard().isEnabled(UserFeatureFlag::emailExpiry);
    m_aiComposeEnabled = UserFeatureFlags::standard().isEnabled(UserFeatureFlag::aiCompose);
    emit togglesChanged();
}

void ComposeToolbarState::insertLink()
{
    // Without an address nothing is requested and the popover stays as it is; an empty link text
    // is passed on.
    if (m_linkURL.isEmpty())
        return;
    emit linkInsertRequested(m_linkText, m_linkURL);
    m_showLinkPopover = false;
    emit showLinkPopoverChanged();
}

void ComposeToolbarState::cancelLink()
{
    // All three values are reset before the first signal, so a listener that reads the others
    // already finds them cleared.
    m_showLinkPopover = false;
    m_linkURL.clear();
    m_linkText.clear();
    emit showLinkPopoverChanged();
    emit linkURLChanged();
    emit linkTextChanged();
}

} // namespace orvane::ui
