// A line edit's length limit in CP932 bytes, as the viewer's files and frames
// count it: what is typed or pasted is cut at its end to what still fits
// (nothing, when the text is full). A digits-only limit also refuses
// anything but 0-9.
#pragma once

#include <QValidator>

class Cp932LimitValidator : public QValidator {
    Q_OBJECT
public:
    Cp932LimitValidator(int maxBytes, QObject* parent, bool digitsOnly = false);

    State validate(QString& input, int& pos) const override;
    int MaxBytes() const { return m_maxBytes; }

private:
    int m_maxBytes;
    bool m_digitsOnly;
};
