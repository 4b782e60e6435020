// The base of the viewer's dialogs. A dialog is a modal object on the
// caller's stack: the caller sets its members, runs it with DoModal and reads
// the members after OK. Controls carry their ids as object names "c<id>"
// ("c1" is OK, "c2" Cancel). OnOK can refuse: the dialog then stays open with
// what was entered. Edits limit their text in CP932 bytes.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>
#include <string>
#include <string_view>

#include "viewer/dialogs/MessageBoxHost.h"

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class CVelmoDialog : public QDialog {
    Q_OBJECT
public:
    // Ids of the OK and Cancel buttons.
    static constexpr int IDOK = 1;
    static constexpr int IDCANCEL = 2;

    explicit CVelmoDialog(QWidget* parent = nullptr);

    // Initialises the dialog and runs it modally: QDialog::Accepted after OK,
    // QDialog::Rejected after Cancel or when the initialisation ended it.
    int DoModal();

    // Initialises the dialog and shows it without waiting (tests drive it
    // this way). False when the initialisation ended the dialog at once.
    bool Open();

    static QString ControlName(int id) { return QStringLiteral("c%1").arg(id); }
    template <class T = QWidget>
    T* Control(int id) const {
        return findChild<T*>(ControlName(id));
    }

public slots:
    // OK: runs OnOK and closes only when it agrees.
    void accept() override;

protected:
    // Fills the controls from the members; may end the dialog (EndDialog).
    virtual void OnInitDialog() {}
    // Reads the controls into the members; false keeps the dialog open.
    virtual bool OnOK() { return true; }

    // Ends the dialog with QDialog::Accepted or Rejected, also from inside
    // OnInitDialog (the dialog then never shows).
    void EndDialog(int result);
    // OK as if pressed, once the event loop runs again.
    void PostOK();

    // Controls, each named after its id.
    QLineEdit* MakeEdit(int id, int maxBytes, bool password = false);
    // An edit that takes only the digits 0-9, at most maxDigits of them.
    QLineEdit* MakeDigitsEdit(int id, int maxDigits);
    // Names an edit made elsewhere (a QLineEdit subclass) and limits it.
    QLineEdit* SetupEdit(QLineEdit* edit, int id, int maxBytes, bool password = false);
    QLabel* MakeLabel(const QString& text, QWidget* buddy = nullptr, int id = 0);
    QPushButton* MakeButton(int id, const QString& text);
    QCheckBox* MakeCheck(int id, const QString& text);
    QRadioButton* MakeRadio(int id, const QString& text);
    // OK (c1) and Cancel (c2) wired to accept and reject.
    QDialogButtonBox* MakeOkCancel(const QString& okText = QStringLiteral("OK"),
                                   const QString& cancelText = QStringLiteral("ｷｬﾝｾﾙ"));

    // The text of an edit or static control in CP932, and back; a text put
    // into a limited edit is cut to its limit on a character boundary.
    std::string GetText(int id) const;
    void SetText(int id, std::string_view cp932);
    bool IsChecked(int id) const;
    void SetChecked(int id, bool checked);
    void EnableControl(int id, bool enable);
    bool IsControlEnabled(int id) const;

    // A message box with a string-table text over this dialog (over where it
    // will show, when it isn't shown yet).
    MbResult Message(uint32_t stringId, MbButtons buttons = MbButtons::Ok);

private:
    void Initialise();

    bool m_initialised = false;
    bool m_ended = false;
};
