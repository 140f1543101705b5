#pragma once

#include <QObject>

namespace orvane {

// The sizes of one message row and of the list around it, all in points,
// following the user's text size. Compact rows and the preview line count
// change some of them; whether the row shows label chips changes the rest.
// Pure values: the row and the list recompute them whenever a setting moves.
struct MessageRowMetrics {
    Q_GADGET
    Q_PROPERTY(double textScale MEMBER textScale)
    Q_PROPERTY(double rowVerticalPadding MEMBER rowVerticalPadding)
    Q_PROPERTY(double rowTrailingPadding MEMBER rowTrailingPadding)
    Q_PROPERTY(double dotDiameter MEMBER dotDiameter)
    Q_PROPERTY(double dotCellSize MEMBER dotCellSize)
    Q_PROPERTY(double leadingColumnWidth MEMBER leadingColumnWidth)
    Q_PROPERTY(double avatarSize MEMBER avatarSize)
    Q_PROPERTY(double senderInitialsPointSize MEMBER senderInitialsPointSize)
    Q_PROPERTY(double hoverSpacerHeight MEMBER hoverSpacerHeight)
    Q_PROPERTY(double snippetBlockHeight MEMBER snippetBlockHeight)
    Q_PROPERTY(double sectionSpacing MEMBER sectionSpacing)
    Q_PROPERTY(double estimatedRowHeight MEMBER estimatedRowHeight)
    Q_PROPERTY(double hoverButtonSize MEMBER hoverButtonSize)
    Q_PROPERTY(int hoverIconPointSize MEMBER hoverIconPointSize)
    Q_PROPERTY(double listRowVerticalInset MEMBER listRowVerticalInset)
    Q_PROPERTY(double listRowTrailingInset MEMBER listRowTrailingInset)
    Q_PROPERTY(double listRowMinHeight MEMBER listRowMinHeight)

public:
    double textScale = 1;
    double rowVerticalPadding = 0;
    double rowTrailingPadding = 0;
    double dotDiameter = 0;
    double dotCellSize = 0;
    double leadingColumnWidth = 0;
    // Comfortable rows only; 0 in compact rows.
    double avatarSize = 0;
    double senderInitialsPointSize = 0;
    double hoverSpacerHeight = 0;
    double snippetBlockHeight = 0;
    double sectionSpacing = 0;
    double estimatedRowHeight = 0;
    double hoverButtonSize = 0;
    int hoverIconPointSize = 0;
    // The list's insets around each row and its least row height.
    double listRowVerticalInset = 0;
    double listRowTrailingInset = 0;
    double listRowMinHeight = 0;

    // textSize in points (14 is scale 1), previewLines 0 or less hides the
    // preview, hasLabels: the row shows label chips.
    static MessageRowMetrics compute(int textSize, bool compact, int previewLines, bool hasLabels);
    // textSize / 14 held between 0.75 and 1.45.
    static double scaleFor(int textSize);
};

} // namespace orvane
