/*
 * Joins four line edits into one IPv4 entry. Each field has its own FieldValidator, which decides
 * what may be typed, while the event filter and OnFieldEdited decide when the focus moves between
 * fields. The getters read the field texts directly, so there is no separate stored address to
 * keep in step.
 */
#include "viewer/dialogs/IpAddressCtrl.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QValidator>

namespace {

// Up to three digits whose number lies within [low, high].
class FieldValidator : public QValidator {
public:
    FieldValidator(int low, int high, QObject* parent) : QValidator(parent), m_low(low), m_high(high) {}

    // Empty text is acceptable so that a field can be left blank. A number above the range is
    // refused at once, as further digits can't lower it: with 0 to 255, the 6 of "256" is not
    // taken. One below the range is only intermediate: with a low of 10, "5" may still become
    // "50".
    State validate(QString& input, int&) const override {
        if (input.isEmpty()) return Acceptable;
        if (input.size() > 3) return Invalid;
        for (QChar c : input)
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return Invalid;
        const int value = input.toInt();
        if (value > m_high) return Invalid;
        return value < m_low ? Intermediate : Acceptable;
    }
    // Qt calls this when editing ends on an intermediate text; a number left below the range
    // becomes the lowest one allowed.
    void fixup(QString& input) const override { input = QString::number(m_low); }

private:
    int m_low;
    int m_high;
};

}  // namespace

CIpAddressCtrl::CIpAddressCtrl(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < 4; ++i) {
        auto* field = new QLineEdit(this);
        field->setObjectName(QStringLiteral("field%1").arg(i));
        field->setValidator(new FieldValidator(0, 255, field));
        field->setAlignment(Qt::AlignCenter);
        field->setMaxLength(3);
        field->setMinimumWidth(field->fontMetrics().horizontalAdvance(QStringLiteral("0000")));
        field->installEventFilter(this);
        // textEdited fires only for the user's edits, so text set from code doesn't move the
        // focus. textChanged fires for both, so AddressChanged reports either kind.
        connect(field, &QLineEdit::textEdited, this, [this, i] { OnFieldEdited(i); });
        connect(field, &QLineEdit::textChanged, this, &CIpAddressCtrl::AddressChanged);
        m_fields[static_cast<size_t>(i)] = field;
        layout->addWidget(field);
        if (i < 3) layout->addWidget(new QLabel(QStringLiteral("."), this));
    }
    // Focus given to the whole control, for example through a label's shortcut, lands in the first
    // field.
    setFocusProxy(m_fields[0]);
}

bool CIpAddressCtrl::IsBlank() const {
    for (QLineEdit* field : m_fields)
        if (!field->text().isEmpty()) return false;
    return true;
}

std::array<int, 4> CIpAddressCtrl::GetAddress() const {
    std::array<int, 4> numbers{};
    for (size_t i = 0; i < 4; ++i) numbers[i] = m_fields[i]->text().toInt();
    return numbers;
}

// Goes through the numbers, so blanks become 0 and leading zeros vanish: "192", "168", "", "007"
// gives 192.168.0.7.
QString CIpAddressCtrl::AddressText() const {
    const std::array<int, 4> n = GetAddress();
    return QStringLiteral("%1.%2.%3.%4").arg(n[0]).arg(n[1]).arg(n[2]).arg(n[3]);
}

void CIpAddressCtrl::ClearAddress() {
    for (QLineEdit* field : m_fields) field->clear();
}

void CIpAddressCtrl::SetFieldRange(int field, int low, int high) {
    if (field < 0 || field > 3) return;
    QLineEdit* edit = m_fields[static_cast<size_t>(field)];
    const QValidator* old = edit->validator();
    edit->setValidator(new FieldValidator(low, high, edit));
    // setValidator doesn't delete the validator it replaces, which would otherwise stay as a child
    // of the field until that goes.
    delete old;
}

int CIpAddressCtrl::IndexOf(QObject* field) const {
    for (size_t i = 0; i < 4; ++i)
        if (m_fields[i] == field) return static_cast<int>(i);
    return -1;
}

void CIpAddressCtrl::OnFieldEdited(int index) {
    QLineEdit* field = m_fields[static_cast<size_t>(index)];
    // The cursor must be at the end, so correcting a digit in the middle of a full field keeps the
    // focus there.
    if (index < 3 && field->text().size() == 3 && field->cursorPosition() == 3) {
        m_fields[static_cast<size_t>(index + 1)]->setFocus();
        m_fields[static_cast<size_t>(index + 1)]->selectAll();
    }
}

bool CIpAddressCtrl::eventFilter(QObject* watched, QEvent* event) {
    const int index = IndexOf(watched);
    if (index >= 0 && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        QLineEdit* field = m_fields[static_cast<size_t>(index)];
        // Both keys are swallowed whether or not the focus moves. An empty field stays put, so a
        // second '.' right after a move doesn't skip a field, and the last field has nowhere to
        // go.
        if (key->text() == QLatin1String(".") || key->text() == QLatin1String(" ")) {
            if (index < 3 && !field->text().isEmpty()) {
                m_fields[static_cast<size_t>(index + 1)]->setFocus();
                m_fields[static_cast<size_t>(index + 1)]->selectAll();
            }
            return true;
        }
        // Applies whenever the cursor is at the start with nothing selected, even if digits follow
        // it. The cursor goes to the end of the previous field and no digit is deleted; a further
        // Backspace there does that. With a selection, the key goes on to the field and removes
        // the selected text.
        if (key->key() == Qt::Key_Backspace && index > 0 && field->cursorPosition() == 0 &&
            !field->hasSelectedText()) {
            QLineEdit* previous = m_fields[static_cast<size_t>(index - 1)];
            previous->setFocus();
            previous->setCursorPosition(static_cast<int>(previous->text().size()));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
