#include "viewer/dialogs/UserNameEdit.h"

#include <QKeyEvent>

CUserNameEdit::CUserNameEdit(QWidget* parent) : QLineEdit(parent) {}

const QString& CUserNameEdit::RefusedCharacters() {
    static const QString refused = QStringLiteral("\\/:,;*?<>|\"");
    return refused;
}

void CUserNameEdit::keyPressEvent(QKeyEvent* event) {
    // Tab and Esc are not characters to this edit: they keep reaching the
    // dialog, as QLineEdit leaves them alone.
    const QString text = event->text();
    if (text.size() == 1 && RefusedCharacters().contains(text.at(0))) {
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}
