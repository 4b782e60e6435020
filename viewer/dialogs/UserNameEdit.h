// The edit of user-name fields: typed characters that a user name must not
// contain are dropped. Pasted text is not filtered; the collector judges the
// name in the end.
#pragma once

#include <QLineEdit>
#include <QString>

class CUserNameEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CUserNameEdit(QWidget* parent = nullptr);

    // \ / : , ; * ? < > | "
    static const QString& RefusedCharacters();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
