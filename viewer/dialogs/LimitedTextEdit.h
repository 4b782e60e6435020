// A multi-line edit (Enter makes a new line) whose text is limited in CP932
// bytes, a line break counting as the two bytes CR LF it is stored as. What
// is typed or pasted is cut at its end to what still fits.
#pragma once

#include <QPlainTextEdit>

#include <string>
#include <string_view>

class LimitedTextEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    LimitedTextEdit(int maxBytes, QWidget* parent = nullptr);

    // The text in CP932 with CR LF line breaks, and back.
    std::string GetCp932() const;
    void SetCp932(std::string_view text);

private:
    void OnTextChanged();

    int m_maxBytes;
    QString m_accepted;
    bool m_reverting = false;
};
