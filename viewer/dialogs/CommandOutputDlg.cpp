/*
 * Runs a program through QProcess and appends its output to a read-only text box as it arrives.
 * The constructor only prepares the process and the window; Start launches the program and opens
 * the window once it runs. Closing goes through done and destruction through the destructor, and
 * both end the program with EndProgram, which does nothing when none is running.
 */
#include "viewer/dialogs/CommandOutputDlg.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "viewer/dialogs/WidgetText.h"

namespace {

constexpr int kStartWaitMs = 5000;
constexpr int kEndWaitMs = 2000;
// What a command without an end leaves on screen, at most.
constexpr int kMaxLines = 5000;
constexpr int kColumns = 80;
constexpr int kRows = 20;

}  // namespace

CCommandOutputDlg::CCommandOutputDlg(const std::vector<std::string>& arguments, QWidget* parent)
    : CVelmoDialog(parent),
      m_process(new QProcess(this)),
      m_output(new QPlainTextEdit(this)),
      m_decoder(QStringDecoder::System) {
    QStringList words;
    for (const std::string& argument : arguments) words << QStringFromCp932(argument);
    setWindowTitle(words.join(QLatin1Char(' ')));
    // The title above needs all the words, so the program name is taken off the list only now. An
    // empty list leaves the program unset, which makes Start return false.
    if (!words.isEmpty()) {
        m_process->setProgram(words.takeFirst());
        m_process->setArguments(words);
    }
    // Error messages arrive through the same channel as normal output, so OnOutput shows both in
    // the order they were written.
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    // The program reads nothing: its input is empty.
    m_process->setStandardInputFile(QProcess::nullDevice());
    // Should the viewer itself die, the program goes with it.
    const pid_t viewer = ::getpid();
    m_process->setChildProcessModifier([viewer] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // This runs in the child before the program is loaded. The death signal covers only a
        // parent that dies after prctl, so a changed parent id reveals a viewer that died earlier,
        // and the child leaves at once.
        if (::getppid() != viewer) ::_exit(127);
    });
    connect(m_process, &QProcess::readyRead, this, &CCommandOutputDlg::OnOutput);

    m_output->setObjectName(ControlName(IDC_OUTPUT));
    m_output->setReadOnly(true);
    m_output->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Beyond this number the text box drops its oldest lines.
    m_output->setMaximumBlockCount(kMaxLines);
    m_output->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    const QFontMetrics metrics(m_output->font());
    m_output->setMinimumSize(metrics.horizontalAdvance(QLatin1Char('0')) * kColumns, metrics.lineSpacing() * kRows);

    QPushButton* close = MakeButton(IDCANCEL, QStringLiteral("閉じる"));
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_output, 1);
    layout->addLayout(buttons);

    setModal(false);
    // The window must therefore be created with new.
    connect(this, &QDialog::finished, this, &QObject::deleteLater);
}

CCommandOutputDlg::~CCommandOutputDlg() {
    // No output reaches a window that is going.
    disconnect(m_process, nullptr, this, nullptr);
    EndProgram();
}

bool CCommandOutputDlg::Start() {
    if (m_process->program().isEmpty()) return false;
    m_process->start(QIODevice::ReadOnly);
    if (!m_process->waitForStarted(kStartWaitMs)) {
        // After a timeout the process may still be starting and has to be killed. As the window
        // was never opened, finished doesn't fire and the object is not deleted by itself.
        EndProgram();
        return false;
    }
    return Open();
}

qint64 CCommandOutputDlg::ProcessId() const {
    return m_process->state() == QProcess::NotRunning ? 0 : m_process->processId();
}

void CCommandOutputDlg::OnOutput() {
    const QString text = m_decoder.decode(m_process->readAll());
    // Empty when the bytes read so far hold just the start of a character; the decoder keeps them
    // for the next read.
    if (text.isEmpty()) return;
    // insertPlainText writes at the cursor, which the user may have moved by clicking or
    // selecting. The second move scrolls to the new text.
    m_output->moveCursor(QTextCursor::End);
    m_output->insertPlainText(text);
    m_output->moveCursor(QTextCursor::End);
}

void CCommandOutputDlg::EndProgram() {
    if (m_process->state() == QProcess::NotRunning) return;
    // kill sends SIGKILL, which a program can't ignore. The wait collects the ended process, but
    // holds the window up for two seconds at most.
    m_process->kill();
    m_process->waitForFinished(kEndWaitMs);
}

void CCommandOutputDlg::done(int result) {
    EndProgram();
    CVelmoDialog::done(result);
}
