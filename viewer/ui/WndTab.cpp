/*
 * Draws a strip of slanted tabs from the owner's texts and turns left clicks into tab switches.
 * The owner keeps the texts and the active index, while the strip caches only pixel widths.
 * Position lookups, hit tests and painting all read that cache and refill it first when it is
 * dirty, so MarkLayoutDirty must follow every change to the texts. Each refill also has the owner
 * update the scroll bar.
 */
#include "viewer/ui/WndTab.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QScrollBar>

#include "viewer/dialogs/WidgetText.h"
#include "viewer/ui/ViewWithTab.h"

namespace {

constexpr uint32_t IDS_TAB_FONT = 62525;
constexpr int kHeight = CwndTab::STRIP_HEIGHT - 1;
constexpr int kHalf = kHeight / 2;

}  // namespace

CwndTab::CwndTab(CViewWithTab* owner, QWidget* parent)
    : QWidget(parent), m_owner(owner), m_scrollBar(new QScrollBar(Qt::Horizontal, this)) {
    m_font = QFont(LoadQString(IDS_TAB_FONT));
    m_font.setPixelSize(STRIP_HEIGHT - 2);
    m_boldFont = m_font;
    m_boldFont.setWeight(QFont::Bold);
    setFixedHeight(STRIP_HEIGHT);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
    m_scrollBar->setGeometry(0, 0, 0, 0);
    m_scrollBar->hide();
}

void CwndTab::MarkLayoutDirty() { m_dirty = true; }

void CwndTab::MeasureTabs() {
    const QFontMetrics metrics(m_font);
    m_widths.clear();
    for (const QString& text : m_owner->GetTabTexts())
        m_widths.push_back(metrics.horizontalAdvance(text) + 2 * TEXT_PADDING + 4);
    // Cleared before the owner is called, so that a TabX or TabWidth call made from there reads
    // the new widths instead of measuring again without end.
    m_dirty = false;
    m_owner->UpdateScrollBar();
}

int CwndTab::TabWidth(int tab) {
    if (m_dirty) MeasureTabs();
    return tab >= 0 && tab < static_cast<int>(m_widths.size()) ? m_widths[static_cast<size_t>(tab)] : 0;
}

// Each tab advances by one slant plus its width, so a tab's right slant shares its columns with
// the next one's left slant. With widths 50 and 60, the tabs start at 20 and 77.
int CwndTab::TabX(int tab) {
    if (m_dirty) MeasureTabs();
    int x = LEFT_OFFSET;
    for (int j = 0; j < tab && j < static_cast<int>(m_widths.size()); ++j) x += kHalf + m_widths[static_cast<size_t>(j)];
    return x;
}

int CwndTab::HitTest(int px) {
    if (m_dirty) MeasureTabs();
    int x = LEFT_OFFSET;
    for (size_t i = 0; i < m_widths.size(); ++i) {
        x += kHalf;
        // Only the flat part and one pixel either side count. A first tab of width 50 takes 26 to
        // 78, the next starts at 83, and the slants between select nothing.
        if (x - 1 <= px && px <= x + m_widths[i] + 1) return static_cast<int>(i);
        x += m_widths[i];
    }
    return -1;
}

void CwndTab::paintEvent(QPaintEvent*) {
    if (m_dirty) MeasureTabs();
    QPainter painter(this);
    painter.setFont(m_font);
    painter.fillRect(rect(), palette().color(QPalette::Button));
    painter.setPen(QPen(Qt::black, 1));
    painter.drawLine(0, 0, width(), 0);

    const std::vector<QString>& texts = m_owner->GetTabTexts();
    const int count = static_cast<int>(m_widths.size());
    const QFontMetrics metrics(m_font);
    for (int i = 0; i < count; ++i) {
        const int x = TabX(i);
        const int w = m_widths[static_cast<size_t>(i)];
        QPolygon line;
        line << QPoint(x, 0) << QPoint(x + kHalf, kHeight) << QPoint(x + kHalf + w, kHeight);
        // An inner tab's right slant stops halfway down, where it meets the next tab's left slant;
        // only the last one runs back to the top.
        if (i == count - 1) line << QPoint(x + 2 * kHalf + w, 0);
        else line << QPoint(x + kHalf + w + kHalf / 2, kHeight / 2);
        painter.drawPolyline(line);
        painter.drawText(QPoint(x + kHalf + TEXT_PADDING, 1 + metrics.ascent()), texts[static_cast<size_t>(i)]);
    }

    // The active tab is painted last so that its fill covers its neighbours' lines and its own
    // regular-weight text.
    const int active = m_owner->GetActiveTab();
    if (active >= 0 && active < count) {
        const int x = TabX(active);
        const int w = m_widths[static_cast<size_t>(active)];
        QPolygon shape;
        shape << QPoint(x, 0) << QPoint(x + kHalf, kHeight) << QPoint(x + kHalf + w, kHeight)
              << QPoint(x + 2 * kHalf + w, 0);
        painter.setBrush(palette().color(QPalette::Base));
        painter.drawPolygon(shape);
        painter.setFont(m_boldFont);
        painter.setPen(palette().color(QPalette::Text));
        painter.drawText(QPoint(x + kHalf + TEXT_PADDING, 1 + QFontMetrics(m_boldFont).ascent()),
                         texts[static_cast<size_t>(active)]);
    }
}

void CwndTab::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const int tab = HitTest(event->position().toPoint().x());
        if (tab >= 0) m_owner->SetActiveTab(tab);
    }
    QWidget::mousePressEvent(event);
}
