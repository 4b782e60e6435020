/*
 * Draws the viewer's small icons in code with QPainter. Each picture starts from a transparent
 * 16x16 pixmap, and a few helpers paint a folder, cabinet, computer or globe on it in the colours
 * and state they are given. The two public functions put the results at fixed positions in a
 * vector, and callers pick an image by its index. Reordering the assignments therefore changes
 * which picture an item shows.
 */
#include "viewer/dialogs/NodeImages.h"

#include <QPainter>
#include <QPainterPath>

namespace {

// The coordinates in the drawing helpers are written for this size and do not scale with it.
constexpr int kSize = 16;

// The fill is needed because a new QPixmap has undefined content. The result is not a null pixmap,
// so it also serves as an empty image.
QPixmap Blank() {
    QPixmap pixmap(kSize, kSize);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// A folder; open for the selected form, with a red mark for a pending event.
QPixmap Folder(QColor body, bool open, bool pending) {
    QPixmap pixmap = Blank();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing, false);
    // Outline and tab are darker shades of the body colour, so one colour argument gives a whole
    // folder.
    p.setPen(body.darker(170));
    p.setBrush(body.darker(115));
    p.drawRect(1, 3, 6, 2);
    p.setBrush(body);
    if (open) {
        p.drawRect(1, 5, 13, 8);
        p.setBrush(body.lighter(125));
        // The slanted front flap, lighter than the body and painted over it, makes the folder look
        // open.
        p.drawPolygon(QPolygon({QPoint(3, 7), QPoint(15, 7), QPoint(13, 13), QPoint(1, 13)}));
    } else {
        p.drawRect(1, 5, 13, 8);
    }
    if (pending) {
        p.setPen(QColor(128, 0, 0));
        p.setBrush(QColor(230, 30, 30));
        // Painted last, so the mark covers the folder's lower right corner in either form.
        p.drawEllipse(9, 8, 6, 6);
    }
    return pixmap;
}

// A UPS cabinet in a state colour with an optional sign on it.
QPixmap Cabinet(QColor face, char sign, bool light) {
    QPixmap pixmap = Blank();
    QPainter p(&pixmap);
    // The light form keeps the hue: the face colour is brightened by half, and the sign below
    // turns from black to grey.
    const QColor body = light ? face.lighter(150) : face;
    p.setPen(QColor(40, 40, 40));
    p.setBrush(body);
    p.drawRect(3, 1, 9, 13);
    p.setBrush(QColor(30, 30, 30));
    p.drawRect(5, 3, 5, 2);
    p.setPen(QPen(light ? QColor(90, 90, 90) : Qt::black, 2));
    switch (sign) {
    case 'x':
        p.drawLine(5, 7, 10, 12);
        p.drawLine(10, 7, 5, 12);
        break;
    case '!':
        p.drawLine(7, 7, 7, 10);
        p.drawPoint(7, 12);
        break;
    case 'z':
        p.drawLine(5, 8, 10, 8);
        p.drawLine(10, 8, 5, 12);
        p.drawLine(5, 12, 10, 12);
        break;
    // Any other sign, such as the ' ' passed below, gives two thin lines in place of a warning
    // sign.
    default:
        p.setPen(QColor(20, 20, 20));
        p.drawLine(6, 9, 9, 9);
        p.drawLine(6, 11, 9, 11);
        break;
    }
    return pixmap;
}

QPixmap Computer() {
    QPixmap pixmap = Blank();
    QPainter p(&pixmap);
    p.setPen(QColor(40, 40, 40));
    p.setBrush(QColor(200, 200, 200));
    p.drawRect(1, 2, 13, 9);
    p.setBrush(QColor(60, 110, 200));
    p.drawRect(3, 4, 9, 5);
    p.setBrush(QColor(160, 160, 160));
    p.drawRect(4, 12, 7, 2);
    return pixmap;
}

QPixmap Network() {
    QPixmap pixmap = Blank();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QColor(20, 60, 120));
    p.setBrush(QColor(90, 150, 230));
    p.drawEllipse(1, 1, 13, 13);
    p.drawLine(1, 7, 14, 7);
    p.drawEllipse(5, 1, 5, 13);
    return pixmap;
}

}  // namespace

std::vector<QPixmap> MakeNodeImageList() {
    const QColor folder(240, 200, 80);
    const QColor pale(250, 235, 190);
    const QColor green(60, 180, 80);
    const QColor grey(150, 150, 150);
    const QColor yellow(240, 210, 40);
    const QColor red(220, 50, 50);
    // The index carries the meaning. A cabinet's light form is 6 places after its normal one (5
    // and 11), and a pale folder is 16 places after its full-coloured one (2 and 18).
    std::vector<QPixmap> images(20);
    images[0] = Folder(folder, false, false);
    images[1] = Folder(folder, true, false);
    images[2] = Folder(folder, false, true);
    images[3] = Folder(folder, true, true);
    images[4] = Cabinet(green, ' ', false);
    images[5] = Cabinet(grey, 'x', false);
    images[6] = Cabinet(yellow, '!', false);
    images[7] = Cabinet(red, 'z', false);
    // Here and at 14 a transparent image fills the slot, so the later images keep their numbers.
    images[8] = Blank();
    images[9] = Computer();
    images[10] = Cabinet(green, ' ', true);
    images[11] = Cabinet(grey, 'x', true);
    images[12] = Cabinet(yellow, '!', true);
    images[13] = Cabinet(red, 'z', true);
    images[14] = Blank();
    images[15] = Network();
    images[16] = Folder(pale, false, false);
    images[17] = Folder(pale, true, false);
    images[18] = Folder(pale, false, true);
    images[19] = Folder(pale, true, true);
    return images;
}

std::vector<QPixmap> MakeFailureImageList() {
    // The slots not drawn below stay transparent, so indices 2 and 4 hold without a shift.
    std::vector<QPixmap> images(5, Blank());
    images[2] = Cabinet(QColor(220, 50, 50), '!', false);
    QPixmap detail = Blank();
    {
        // The inner block ends the painter before the finished pixmap is copied into the list.
        QPainter p(&detail);
        p.setPen(QColor(120, 0, 0));
        p.setBrush(QColor(250, 120, 100));
        p.drawPolygon(QPolygon({QPoint(8, 2), QPoint(14, 13), QPoint(2, 13)}));
    }
    images[4] = detail;
    return images;
}
