// Column widths of the viewer's lists are kept (column.ini, the lists' own
// column tables) in pixels of the small dialog font the lists were first laid
// out in: 6 pixels to a half-width character, 12 to a full-width one. A list
// shows a kept width scaled to its own font, and keeps a width the user set
// scaled back, so that column.ini means the same to every viewer of a user.
#pragma once

#include <QStringList>

class QFont;
class QFontMetrics;
class QHeaderView;

class CColumnWidths {
public:
    static constexpr int LAYOUT_HALF_WIDTH = 6;
    static constexpr int LAYOUT_FULL_WIDTH = 12;

    // For a list showing its texts in font.
    explicit CColumnWidths(const QFont& font);

    // How much wider the font's texts are than the layout font's: the
    // larger of the half-width and the full-width ratio, never below 1.
    double GetScale() const { return m_scale; }
    int Shown(int kept) const;
    // Kept(Shown(w)) is w again.
    int Kept(int shown) const;

    // How many units of reference one unit of font is worth for text: the
    // larger of the half-width and the full-width ratio.
    static double TextWidthRatio(const QFont& font, const QFont& reference);

private:
    double m_scale;
};

// The width a column needs to show its header title and each of texts whole:
// the header's own size hint, and the widest text in metrics plus margin
// (what a cell takes besides its text).
int FittingColumnWidth(const QHeaderView& header, int column, const QFontMetrics& metrics, const QStringList& texts,
                       int margin);
