/*
 * Paints toolbar pictures with QPainter onto a transparent square pixmap and wraps the result in
 * an icon. ToolBarIcon picks one drawing function by command id. Those functions share nothing but
 * the painter they are given, set their own pens, and use coordinates fixed for the 24-pixel
 * canvas.
 */
#include "viewer/ui/ToolBarIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "viewer/ui/CommandIds.h"

namespace {

constexpr int kSize = 24;

// A new QPixmap has undefined pixels, so it must be filled before painting; the transparent fill
// lets the toolbar show around the picture.
QPixmap Blank() {
    QPixmap pixmap(kSize, kSize);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

void Disk(QPainter& p) {
    p.setPen(QPen(QColor(20, 30, 80), 1));
    p.setBrush(QColor(50, 80, 170));
    p.drawRect(3, 3, 18, 18);
    p.setBrush(Qt::white);
    p.drawRect(6, 3, 12, 7);
    p.setBrush(QColor(190, 190, 190));
    p.drawRect(7, 14, 10, 7);
    p.setBrush(QColor(50, 80, 170));
    p.drawRect(13, 15, 2, 4);
}

void Printer(QPainter& p) {
    p.setPen(QPen(QColor(40, 40, 40), 1));
    p.setBrush(Qt::white);
    p.drawRect(7, 2, 10, 8);
    p.setBrush(QColor(170, 170, 170));
    p.drawRect(2, 9, 20, 9);
    p.setBrush(Qt::white);
    p.drawRect(6, 15, 12, 7);
    p.setBrush(QColor(40, 200, 60));
    p.drawRect(18, 11, 2, 2);
}

void Preview(QPainter& p) {
    p.setPen(QPen(QColor(40, 40, 40), 1));
    p.setBrush(Qt::white);
    p.drawRect(3, 2, 13, 18);
    for (int y = 5; y < 14; y += 3) p.drawLine(5, y, 13, y);
    p.setPen(QPen(QColor(60, 60, 60), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(17, 17, 22, 22);
    p.setPen(QPen(QColor(40, 40, 40), 2));
    // The lens is painted last, over the page and the handle's end; its alpha of 200 lets them
    // show through faintly.
    p.setBrush(QColor(200, 230, 255, 200));
    p.drawEllipse(QPoint(14, 14), 5, 5);
}

void Power(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(200, 30, 30), 3, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Qt takes arc angles in sixteenths of a degree, counter-clockwise from three o'clock.
    // Starting at 120 and spanning 300 ends at 420, that is 60, which leaves a gap from 60 to 120
    // degrees at the top for the bar.
    p.drawArc(QRect(4, 5, 16, 16), 120 * 16, 300 * 16);
    p.drawLine(12, 2, 12, 12);
}

void Clock(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(30, 60, 120), 2));
    p.setBrush(QColor(250, 250, 220));
    p.drawEllipse(QPoint(12, 12), 9, 9);
    p.setPen(QPen(QColor(30, 30, 30), 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(12, 12, 12, 6);
    p.drawLine(12, 12, 16, 14);
}

// Serves both help pictures: the full canvas for the help topics, a 13-pixel square beside the
// arrow for context help.
void Question(QPainter& p, int x, int y, int size) {
    QFont font = p.font();
    font.setBold(true);
    font.setPixelSize(size);
    p.setFont(font);
    p.setPen(QColor(20, 60, 160));
    p.drawText(QRect(x, y, size, size), Qt::AlignCenter, QStringLiteral("?"));
}

void ContextHelp(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath arrow;
    arrow.moveTo(3, 3);
    arrow.lineTo(3, 17);
    arrow.lineTo(7, 13);
    arrow.lineTo(10, 19);
    arrow.lineTo(12, 18);
    arrow.lineTo(9, 12);
    arrow.lineTo(14, 12);
    arrow.closeSubpath();
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::white);
    p.drawPath(arrow);
    Question(p, 11, 2, 13);
}

void Information(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(20, 60, 160), 1));
    p.setBrush(QColor(60, 110, 210));
    p.drawEllipse(QPoint(12, 12), 10, 10);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPoint(12, 7), 2, 2);
    p.drawRect(10, 10, 4, 9);
}

}  // namespace

QIcon ToolBarIcon(uint32_t id) {
    QPixmap pixmap = Blank();
    {
        // The inner block ends the painter before the pixmap is copied into the icon, and also
        // before the pixmap is destroyed on the default path.
        QPainter p(&pixmap);
        switch (id) {
        case ID_FILE_SAVE: Disk(p); break;
        case ID_FILE_PRINT: Printer(p); break;
        case ID_FILE_PRINT_PREVIEW: Preview(p); break;
        case ID_UPS_SHUTDOWN: Power(p); break;
        case ID_UPS_SCHEDULER: Clock(p); break;
        case ID_HELP_FINDER: Question(p, 0, 0, kSize); break;
        case ID_CONTEXT_HELP: ContextHelp(p); break;
        case ID_APP_ABOUT: Information(p); break;
        default: return QIcon();
        }
    }
    return QIcon(pixmap);
}
