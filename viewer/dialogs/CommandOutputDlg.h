// A window that runs an outside program (the ping command) and shows what it
// prints while it prints it, as a console window shows a command's output.
// The main window goes on meanwhile. The program runs by its argument list,
// never through a shell, and ends with the window: its close button, the
// window's own close and the main window going (which takes this window
// along) all end it, so it never outlives the viewer.
#pragma once

#include <QStringDecoder>

#include <string>
#include <vector>

#include "viewer/dialogs/VelmoDialog.h"

class QPlainTextEdit;
class QProcess;

class CCommandOutputDlg : public CVelmoDialog {
    Q_OBJECT
public:
    enum { IDC_OUTPUT = 1000 };  // the close button is IDCANCEL

    // arguments: the program and its arguments (CP932). Once shown, the
    // window deletes itself when it closes.
    explicit CCommandOutputDlg(const std::vector<std::string>& arguments, QWidget* parent = nullptr);
    ~CCommandOutputDlg() override;

    // Starts the program and shows the window; false (nothing shown) when
    // the program can't be started.
    bool Start();
    // The running program's process id; 0 when none runs.
    qint64 ProcessId() const;

public slots:
    void done(int result) override;

private:
    void OnOutput();
    void EndProgram();

    QProcess* m_process;
    QPlainTextEdit* m_output;
    // The program's output in the system's local encoding; a character split
    // between two reads is put together again.
    QStringDecoder m_decoder;
};
