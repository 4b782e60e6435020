#include "viewer/dialogs/Cp932LimitValidator.h"

#include "viewer/dialogs/WidgetText.h"

Cp932LimitValidator::Cp932LimitValidator(int maxBytes, QObject* parent)
    : QValidator(parent), m_maxBytes(maxBytes) {}

QValidator::State Cp932LimitValidator::validate(QString& input, int&) const {
    return Cp932Length(input) <= static_cast<size_t>(m_maxBytes) ? Acceptable : Invalid;
}
