/*
 * Measures a font against the fixed layout widths and converts column widths with the resulting
 * scale. The constructor works the scale out once; Shown multiplies by it and Kept divides by it.
 */
#include "viewer/dialogs/ColumnWidths.h"

#include <QFont>
#include <QFontMetricsF>
#include <QHeaderView>

#include <algorithm>
#include <cmath>

namespace {

// Samples of ten characters: digits (half-width in every font the lists
// use) and Japanese (full-width).
const QString& HalfWidthSample() {
    static const QString sample = QStringLiteral("0123456789");
    return sample;
}
const QString& FullWidthSample() {
    static const QString sample = QStringLiteral("日本語の表示幅を測る");
    return sample;
}

}  // namespace

CColumnWidths::CColumnWidths(const QFont& font) {
    const QFontMetricsF metrics(font);
    // Ten digits at 6 pixels take 60 in the layout font, so a font that needs 90 for them gives
    // 1.5.
    const double half = metrics.horizontalAdvance(HalfWidthSample()) / (10.0 * LAYOUT_HALF_WIDTH);
    const double full = metrics.horizontalAdvance(FullWidthSample()) / (10.0 * LAYOUT_FULL_WIDTH);
    m_scale = std::max({1.0, half, full});
}

int CColumnWidths::Shown(int kept) const { return static_cast<int>(std::lround(kept * m_scale)); }

int CColumnWidths::Kept(int shown) const { return static_cast<int>(std::lround(shown / m_scale)); }

double CColumnWidths::TextWidthRatio(const QFont& font, const QFont& reference) {
    const QFontMetricsF of(font);
    const QFontMetricsF ref(reference);
    double ratio = 0;
    for (const QString* sample : {&HalfWidthSample(), &FullWidthSample()}) {
        const double width = ref.horizontalAdvance(*sample);
        // A sample without width in the reference font is skipped to avoid dividing by zero; if
        // both are, the result is 0.
        if (width > 0) ratio = std::max(ratio, of.horizontalAdvance(*sample) / width);
    }
    return ratio;
}

int FittingColumnWidth(const QHeaderView& header, int column, const QFontMetrics& metrics, const QStringList& texts,
                       int margin) {
    int width = std::max(header.sectionSizeHint(column), 0);
    for (const QString& text : texts) width = std::max(width, metrics.horizontalAdvance(text) + margin);
    return width;
}
