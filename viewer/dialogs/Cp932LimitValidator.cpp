/*
 * Accepts text that fits the byte limit as it stands; longer text goes to FitBeforeCursor, which
 * may shorten input in place and move the cursor handed back through pos.
 */
#include "viewer/dialogs/Cp932LimitValidator.h"

#include "viewer/dialogs/WidgetText.h"

Cp932LimitValidator::Cp932LimitValidator(int maxBytes, QObject* parent, bool digitsOnly)
    : QValidator(parent), m_maxBytes(maxBytes), m_digitsOnly(digitsOnly) {}

QValidator::State Cp932LimitValidator::validate(QString& input, int& pos) const {
    // Checked before the length, so one other character refuses the whole edit.
    if (m_digitsOnly)
        for (QChar c : input)
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return Invalid;
    const size_t limit = static_cast<size_t>(m_maxBytes);
    if (Cp932Length(input) <= limit) return Acceptable;
    // What was typed or pasted before the cursor is cut to what fits.
    qsizetype cursor = pos;
    if (!FitBeforeCursor(input, cursor, limit)) return Invalid;
    pos = static_cast<int>(cursor);
    return Acceptable;
}
