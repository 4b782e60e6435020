// A line edit's length limit in CP932 bytes, as the viewer's files and frames
// count it: input that would make the text longer is refused and the text
// stays as it was.
#pragma once

#include <QValidator>

class Cp932LimitValidator : public QValidator {
    Q_OBJECT
public:
    Cp932LimitValidator(int maxBytes, QObject* parent);

    State validate(QString& input, int& pos) const override;
    int MaxBytes() const { return m_maxBytes; }

private:
    int m_maxBytes;
};
