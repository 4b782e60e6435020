#include "viewer/dialogs/LimitedTextEdit.h"

#include <QTextCursor>

#include <algorithm>

#include "viewer/dialogs/WidgetText.h"

namespace {

QString WithCrLf(QString text) { return text.replace(QLatin1Char('\n'), QLatin1String("\r\n")); }

}  // namespace

LimitedTextEdit::LimitedTextEdit(int maxBytes, QWidget* parent) : QPlainTextEdit(parent), m_maxBytes(maxBytes) {
    setTabChangesFocus(true);
    connect(this, &QPlainTextEdit::textChanged, this, &LimitedTextEdit::OnTextChanged);
}

std::string LimitedTextEdit::GetCp932() const { return Cp932FromQString(WithCrLf(toPlainText())); }

void LimitedTextEdit::SetCp932(std::string_view text) {
    QString shown = QStringFromCp932(CutCp932(text, static_cast<size_t>(m_maxBytes)));
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    setPlainText(shown);
}

void LimitedTextEdit::OnTextChanged() {
    if (m_reverting) return;
    const QString text = toPlainText();
    if (Cp932Length(WithCrLf(text)) <= static_cast<size_t>(m_maxBytes)) {
        m_accepted = text;
        return;
    }
    // Take the edit back, keeping the cursor where the edit began.
    const qsizetype grown = text.size() - m_accepted.size();
    const qsizetype position = std::clamp<qsizetype>(textCursor().position() - grown, 0, m_accepted.size());
    m_reverting = true;
    setPlainText(m_accepted);
    QTextCursor cursor = textCursor();
    cursor.setPosition(static_cast<int>(position));
    setTextCursor(cursor);
    m_reverting = false;
}
