#include "viewer/dialogs/LimitedTextEdit.h"

#include <QTextCursor>

#include <algorithm>

#include "viewer/dialogs/WidgetText.h"

namespace {

QString WithCrLf(QString text) { return text.replace(QLatin1Char('\n'), QLatin1String("\r\n")); }

size_t CrLfLength(const QString& text) { return Cp932Length(WithCrLf(text)); }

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
    QString text = toPlainText();
    if (CrLfLength(text) <= static_cast<size_t>(m_maxBytes)) {
        m_accepted = text;
        return;
    }
    // What was typed or pasted before the cursor is cut to what fits; an
    // edit that can't be made to fit that way is taken back, the cursor
    // where the edit began.
    qsizetype cursor = textCursor().position();
    if (!FitBeforeCursor(text, cursor, static_cast<size_t>(m_maxBytes), CrLfLength)) {
        const qsizetype grown = text.size() - m_accepted.size();
        cursor = std::clamp<qsizetype>(cursor - grown, 0, m_accepted.size());
        text = m_accepted;
    }
    m_reverting = true;
    setPlainText(text);
    QTextCursor place = textCursor();
    place.setPosition(static_cast<int>(cursor));
    setTextCursor(place);
    m_reverting = false;
    m_accepted = text;
}
