/*
 * Derives row and list sizes in a single pass whose order matters: scale, paddings, avatar and
 * snippet feed the estimated row height, the height limits the hover button, and the button sets
 * the icon and the comfortable leading column.
 */
#include "OrvaneUI/MessageList/MessageRowMetrics.h"

#include <algorithm>
#include <cmath>

namespace orvane {

namespace {

double scaled(double base, double scale, double least)
{
    return std::max(least, base * scale);
}

double scaled(double base, double scale, double least, double most)
{
    return std::min(most, scaled(base, scale, least));
}

} // namespace

double MessageRowMetrics::scaleFor(int textSize)
{
    return std::clamp(double(textSize) / 14.0, 0.75, 1.45);
}

MessageRowMetrics MessageRowMetrics::compute(int textSize, bool compact, int previewLines, bool hasLabels)
{
    const double t = textSize;
    const double c = scaleFor(textSize);
    const double clampedText = std::clamp(t, 12.0, 18.0);
    MessageRowMetrics m;
    m.textScale = c;
    m.rowVerticalPadding = compact ? scaled(2, c, 1) : scaled(7, c, 3);
    m.rowTrailingPadding = compact ? scaled(2, c, 1) : scaled(4, c, 2);
    m.dotDiameter = scaled(8, c, 6, 11);
    m.dotCellSize = scaled(14, c, 12, 18);
    if (!compact) {
        m.avatarSize = scaled(34, c, 24, 48);
        m.senderInitialsPointSize = scaled(14, c, 10, 20);
        m.hoverSpacerHeight = clampedText + 1;
    }
    // No preview adds no height; two lines at size 14 give 13 * 1.2 * 2 + 2 = 33.2.
    m.snippetBlockHeight = previewLines <= 0 ? 0 : (t - 1) * 1.2 * previewLines + 2;
    const int sections = (previewLines > 0 ? 1 : 0) + (hasLabels ? 1 : 0);
    m.sectionSpacing = (compact ? 2 : 4) * sections;
    // Compact rows leave avatarSize at 0, so the text term wins there.
    m.estimatedRowHeight = m.sectionSpacing + (hasLabels ? 16 : 0) + std::max(2.2 * t + 4, m.avatarSize)
        + m.snippetBlockHeight + 2 * m.rowVerticalPadding;

    // The button must fit the height left beside the text, yet never drops below 14. A compact
    // size 14 row without preview or labels is 38.8 high: floor((38.8 - 19) / 2) = 9, raised to
    // 14, and its icon goes from 8 to 9.
    const double fromHeight = std::floor((m.estimatedRowHeight - (clampedText + 5)) / 2);
    const double fromScale = std::min(22.0, scaled(22, c, 16));
    m.hoverButtonSize = std::max(14.0, std::min(fromHeight, fromScale));
    m.hoverIconPointSize = std::clamp(int(std::floor(0.6 * m.hoverButtonSize)), 9, 14);
    m.leadingColumnWidth = compact ? m.dotCellSize : std::max(18.0, m.hoverButtonSize);

    m.listRowVerticalInset = 4 * c;
    m.listRowTrailingInset = 8 * c;
    m.listRowMinHeight = (compact ? 42 : 56) * c;
    return m;
}

} // namespace orvane
