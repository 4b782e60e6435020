// Answering a modal dialog as a user would: the dialog that the next click
// opens is handed to a function once it shows, and closed afterwards in any
// case, so a refusal can't leave the test waiting. A function may itself
// arrange the answer to a dialog that it opens in turn.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <functional>

#include "viewer/dialogs/VelmoDialog.h"

namespace dlgtest {

inline void OnNextModal(std::function<void(CVelmoDialog&)> act) {
    QTimer::singleShot(0, [act] {
        auto* dialog = qobject_cast<CVelmoDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        act(*dialog);
        if (dialog->isVisible()) dialog->reject();
    });
}

// OnNextModal for a dialog of type T; fails when another one opens.
template <class T>
void OnNextModalOf(std::function<void(T&)> act) {
    OnNextModal([act](CVelmoDialog& dialog) {
        auto* typed = qobject_cast<T*>(&dialog);
        ASSERT_NE(typed, nullptr) << "another dialog opened: " << dialog.metaObject()->className();
        act(*typed);
    });
}

}  // namespace dlgtest
