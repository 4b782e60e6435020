// What the dialog tests share: a message-box host that records the texts and
// answers as told, and a user's typing and clicking.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QRadioButton>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "viewer/dialogs/IpAddressCtrl.h"
#include "viewer/dialogs/MessageBoxHost.h"
#include "viewer/dialogs/VelmoDialog.h"
#include "viewer/document/StringTable.h"

namespace dlgtest {

class RecordingMessageBoxes : public MessageBoxHost {
public:
    RecordingMessageBoxes() { m_previous = SetMessageBoxHost(this); }
    ~RecordingMessageBoxes() override { SetMessageBoxHost(m_previous); }

    MbResult Show(QWidget* parent, const MessageBoxRequest& request) override {
        texts.push_back(request.text.toStdString());
        requests.push_back(request);
        parents.emplace_back(parent);
        if (answers.empty()) return MbResult::Ok;
        const MbResult answer = answers.front();
        answers.pop_front();
        return answer;
    }

    // The string-table text of id, as the boxes show it.
    static std::string Text(uint32_t id) { return LoadStringUtf8(id); }

    std::vector<std::string> texts;
    std::vector<MessageBoxRequest> requests;
    std::vector<QPointer<QWidget>> parents;  // the window each box was shown over
    std::deque<MbResult> answers;

private:
    MessageBoxHost* m_previous = nullptr;
};

template <class T = QWidget>
T* Find(const CVelmoDialog& dialog, int id) {
    T* control = dialog.Control<T>(id);
    EXPECT_NE(control, nullptr) << "no control c" << id;
    return control;
}

// Clicks a button as the user would (a disabled button ignores it).
inline void Click(QAbstractButton* button) {
    if (!button) return;
    // A check box or radio button takes clicks on its box and text only,
    // and layouts make it wider than those: click on the box.
    QPoint at = button->rect().center();
    if (qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button))
        at.setX(std::min(8, button->width() / 2));
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, at);
}
inline void Click(const CVelmoDialog& dialog, int id) { Click(Find<QAbstractButton>(dialog, id)); }

// Types UTF-8 text into a control, key by key (characters outside ASCII
// arrive as key events carrying their text, as an input method commits them).
inline void Type(QWidget* control, const std::string& utf8) {
    if (!control) return;
    const QString text = QString::fromStdString(utf8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.unicode() >= 0x20 && c.unicode() < 0x7F) {
            QTest::keyClick(control, c.toLatin1());
            continue;
        }
        const qsizetype width = c.isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        QTest::sendKeyEvent(QTest::Click, control, Qt::Key_unknown, text.mid(i, width), Qt::NoModifier);
        i += width - 1;
    }
}
inline void Type(const CVelmoDialog& dialog, int id, const std::string& utf8) { Type(Find(dialog, id), utf8); }

// Types into whatever control of the window has the focus, key by key, so
// the focus may move on while typing (an address control's fields).
inline void TypeIntoFocus(QWidget* window, const std::string& ascii) {
    for (char c : ascii) {
        QWidget* target = window->focusWidget() ? window->focusWidget() : window;
        QTest::keyClick(target, c);
    }
}

// Types an address into an address control, starting in its first field.
inline void TypeAddress(CIpAddressCtrl* control, const std::string& text) {
    if (!control) return;
    control->Field(0)->setFocus();
    TypeIntoFocus(control->window(), text);
}

inline std::string EditText(const CVelmoDialog& dialog, int id) {
    auto* edit = Find<QLineEdit>(dialog, id);
    return edit ? edit->text().toStdString() : std::string();
}

inline void ClearEdit(const CVelmoDialog& dialog, int id) {
    if (auto* edit = Find<QLineEdit>(dialog, id)) {
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
    }
}

}  // namespace dlgtest
