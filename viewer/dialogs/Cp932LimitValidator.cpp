#include "viewer/dialogs/Cp932LimitValidator.h"

#include "viewer/dialogs/WidgetText.h"

Cp932LimitValidator::Cp932LimitValidator(int maxBytes, QObject* parent, bool digitsOnly)
    : QValidator(parent), m_maxBytes(maxBytes), m_digitsOnly(digitsOnly) {}

QValidator::State Cp932LimitValidator::validate(QString& input, int&) const {
    if (m_digitsOnly)
        for (QChar c : input)
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return Invalid;
    return Cp932Length(input) <= static_cast<size_t>(m_maxBytes) ? Acceptable : Invalid;
}
