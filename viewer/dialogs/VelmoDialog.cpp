/*
 * Runs a dialog's life cycle and gives derived dialogs their controls by id. DoModal and Open both
 * go through Initialise, which calls OnInitDialog once; EndDialog called in there sets m_ended,
 * and the dialog is then not shown. OK goes through accept, where OnOK decides whether the dialog
 * closes. The Make functions name each control after its id, and the text and state functions find
 * it again by that name, so an id must be unique within a dialog.
 */
#include "viewer/dialogs/VelmoDialog.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QRadioButton>

#include "viewer/dialogs/Cp932LimitValidator.h"
#include "viewer/dialogs/WidgetText.h"

CVelmoDialog::CVelmoDialog(QWidget* parent) : QDialog(parent) {
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

void CVelmoDialog::Initialise() {
    if (m_initialised) return;
    // Set before OnInitDialog, so the controls are filled once even when the dialog is run again.
    // The result is preset to Rejected before the hook because EndDialog may replace it there.
    m_initialised = true;
    setResult(QDialog::Rejected);
    OnInitDialog();
}

int CVelmoDialog::DoModal() {
    Initialise();
    // exec would show the dialog regardless of an earlier end, so it is skipped and the result
    // given to EndDialog is returned.
    if (m_ended) return result();
    return exec();
}

bool CVelmoDialog::Open() {
    Initialise();
    if (m_ended) return false;
    show();
    return true;
}

void CVelmoDialog::accept() {
    if (OnOK()) QDialog::accept();
}

void CVelmoDialog::EndDialog(int result) {
    // Before the dialog shows there is no modal loop to leave, so the end is only noted for
    // DoModal and Open to find.
    if (!isVisible()) {
        m_ended = true;
        setResult(result);
        return;
    }
    done(result);
}

// The call is queued, so from OnInitDialog it waits until the dialog's event loop runs. It goes by
// name and therefore needs accept to be a slot.
void CVelmoDialog::PostOK() { QMetaObject::invokeMethod(this, "accept", Qt::QueuedConnection); }

QLineEdit* CVelmoDialog::MakeEdit(int id, int maxBytes, bool password) {
    return SetupEdit(new QLineEdit(this), id, maxBytes, password);
}

QLineEdit* CVelmoDialog::MakeDigitsEdit(int id, int maxDigits) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(ControlName(id));
    // A digit takes one byte in CP932, so the validator's byte limit is also the number of digits.
    // The edit owns the validator.
    edit->setValidator(new Cp932LimitValidator(maxDigits, edit, true));
    return edit;
}

QLineEdit* CVelmoDialog::SetupEdit(QLineEdit* edit, int id, int maxBytes, bool password) {
    edit->setObjectName(ControlName(id));
    edit->setValidator(new Cp932LimitValidator(maxBytes, edit));
    if (password) edit->setEchoMode(QLineEdit::Password);
    return edit;
}

QLabel* CVelmoDialog::MakeLabel(const QString& text, QWidget* buddy, int id) {
    auto* label = new QLabel(text, this);
    // Without this QLabel guesses the format, and a text that looks like markup would be shown as
    // rich text.
    label->setTextFormat(Qt::PlainText);
    if (id) label->setObjectName(ControlName(id));
    if (buddy) label->setBuddy(buddy);
    return label;
}

QPushButton* CVelmoDialog::MakeButton(int id, const QString& text) {
    auto* button = new QPushButton(text, this);
    button->setObjectName(ControlName(id));
    // Buttons in a QDialog are auto-default otherwise, and Enter would press the focused one
    // instead of the default OK button.
    button->setAutoDefault(false);
    return button;
}

QCheckBox* CVelmoDialog::MakeCheck(int id, const QString& text) {
    auto* check = new QCheckBox(text, this);
    check->setObjectName(ControlName(id));
    return check;
}

QRadioButton* CVelmoDialog::MakeRadio(int id, const QString& text) {
    auto* radio = new QRadioButton(text, this);
    radio->setObjectName(ControlName(id));
    return radio;
}

QDialogButtonBox* CVelmoDialog::MakeOkCancel(const QString& okText, const QString& cancelText) {
    auto* box = new QDialogButtonBox(this);
    QPushButton* ok = box->addButton(okText, QDialogButtonBox::AcceptRole);
    ok->setObjectName(ControlName(IDOK));
    ok->setDefault(true);
    QPushButton* cancel = box->addButton(cancelText, QDialogButtonBox::RejectRole);
    cancel->setObjectName(ControlName(IDCANCEL));
    connect(box, &QDialogButtonBox::accepted, this, &CVelmoDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &CVelmoDialog::reject);
    return box;
}

// A missing control or one of another kind gives an empty text, the same as an empty edit.
std::string CVelmoDialog::GetText(int id) const {
    QWidget* control = Control(id);
    if (auto* edit = qobject_cast<QLineEdit*>(control)) return Cp932FromQString(edit->text());
    if (auto* label = qobject_cast<QLabel*>(control)) return Cp932FromQString(label->text());
    if (auto* button = qobject_cast<QAbstractButton*>(control)) return Cp932FromQString(button->text());
    return {};
}

void CVelmoDialog::SetText(int id, std::string_view cp932) {
    QWidget* control = Control(id);
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        // A validator limits what is typed but doesn't stop setText, so the text is cut here
        // first. With a limit of 63 bytes, a double-byte character starting at byte 63 is dropped
        // whole.
        if (auto* limit = qobject_cast<const Cp932LimitValidator*>(edit->validator()))
            edit->setText(QStringFromCp932(CutCp932(cp932, static_cast<size_t>(limit->MaxBytes()))));
        else
            edit->setText(QStringFromCp932(cp932));
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
        label->setText(QStringFromCp932(cp932));
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        button->setText(QStringFromCp932(cp932));
    }
}

// A missing control counts as unchecked; likewise the functions below ignore it or report it as
// disabled.
bool CVelmoDialog::IsChecked(int id) const {
    auto* button = Control<QAbstractButton>(id);
    return button && button->isChecked();
}

void CVelmoDialog::SetChecked(int id, bool checked) {
    if (auto* button = Control<QAbstractButton>(id)) button->setChecked(checked);
}

void CVelmoDialog::EnableControl(int id, bool enable) {
    if (QWidget* control = Control(id)) control->setEnabled(enable);
}

bool CVelmoDialog::IsControlEnabled(int id) const {
    QWidget* control = Control(id);
    return control && control->isEnabled();
}

MbResult CVelmoDialog::Message(uint32_t stringId, MbButtons buttons) {
    // A box from the initialisation comes before the dialog shows: the
    // dialog is placed first where it would show, over its parent, so that
    // the box opens there and not at the screen's corner. Showing it later
    // places it afresh for its final size.
    if (!isVisible() && !testAttribute(Qt::WA_Moved)) {
        adjustPosition(parentWidget());
        // adjustPosition moves the window and thereby sets WA_Moved. Left set, it would make the
        // later show keep this position as one chosen by the caller.
        setAttribute(Qt::WA_Moved, false);
    }
    return ShowMessageBox(this, stringId, buttons);
}
