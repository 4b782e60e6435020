// How the document reaches the windows: change hints to the views and the
// main window, the main window's timers, and the modal progress window of
// long operations. The Qt layer implements these; tests implement them with
// recorders. Nodes travel as node ids, never as pointers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The viewer's window messages (WM_USER + 100 ...). Those marked (broadcast)
// are the change hints CVelmoDoc::NotifyViews sends to every view and the
// main window; the others pass between a control or thread and its window.
enum ViewerMessage : uint32_t {
    WM_NODE_SELECTED = 1124,     // (broadcast) the current node changed; node = that node
    WM_UPDATE_VALUES = 1125,     // (broadcast) measured values changed
    WM_MESSAGE_ADDED = 1127,     // (broadcast) a message was added to the message log
    WM_CONFIG_CHANGED = 1128,    // (broadcast) the configuration tree changed
    WM_RESET_COLUMNS = 1129,     // (broadcast) rebuild the list columns from the layout settings
    WM_TREE_SELCHANGED = 1130,
    WM_TREE_RCLICK = 1131,
    WM_TREE_EXPANDED = 1132,
    WM_FAILURES_CHANGED = 1134,  // (broadcast) the failure list changed
    WM_STATUS_CHANGED = 1135,    // (broadcast) UPS status flags changed
    WM_TRAY_NOTIFY = 1136,
    WM_LIST_COLUMNCLICK = 1137,
    WM_BLINK = 1138,             // (broadcast) blink tick
    WM_SAVE_LAYOUT = 1139,       // (broadcast) store column widths and layout
    WM_SELECT_ITEMS = 1140,      // (broadcast) open the display-items dialog
    WM_SCAN_STATE = 1141,
    WM_COMM_REPLY = 1142,        // answer of a queued request (see ICommReplySink)
    WM_TREE_BEGINDRAG = 1144,
    WM_TREE_DRAGMOVE = 1145,
    WM_TREE_DROP = 1146,
    WM_CONFIG_LOADED = 1147,     // (broadcast) the configuration was (re)loaded
    WM_TABLIST_LAYOUT = 1148,
};

// A view or the main window, as a receiver of change hints. Called on the
// thread that broadcasts (the receiver hands it on to its own thread when
// that is another one).
class IChangeHintTarget {
public:
    virtual ~IChangeHintTarget() = default;
    virtual long OnChangeHint(uint32_t message, uint32_t nodeId, long value) = 0;
};

// The main window's timers.
constexpr uint32_t ID_TIMER_POLL = 0xFFFF;
constexpr uint32_t ID_TIMER_KEEPALIVE = 200;
constexpr uint32_t ID_TIMER_BLINK = 100;

// Called on the thread of the document function that arms or stops the
// timer: the user-interface thread, or the progress window's worker (the
// keep-alive restart after each request); the window hands the call to its
// own thread.
class IFrameTimers {
public:
    virtual ~IFrameTimers() = default;
    virtual void SetTimer(uint32_t timerId, uint32_t periodMs) = 0;
    virtual void KillTimer(uint32_t timerId) = 0;
};

// ---- Long operations under the progress window ----

// Operation codes of the progress window.
enum ProgressOperation : uint32_t {
    OP_READ_SCHEDULE = 1,
    OP_SEND_SCHEDULE = 2,
    OP_SHUTDOWN = 3,
    OP_GET_COLUMNS = 4,
    OP_PUT_USER_FILE = 5,
    OP_REGISTER_UPS = 6,
    OP_POWER_ON = 7,
    OP_GET_SYSTEM_FILE = 8,
    OP_PUT_SYSTEM_FILE = 9,
    OP_WAIT_SEARCH = 10,
};

// What a worker tells the progress window (WM_PROGRESS codes).
enum ProgressCode : uint32_t {
    PROGRESS_RESET = 1,
    PROGRESS_PERCENT = 2,         // sent: the answer is the cancel flag
    PROGRESS_DONE = 3,            // value: the result; the window ends (OK)
    PROGRESS_CANCEL_RESET = 16,   // sent
    PROGRESS_CLEAR = 17,
    PROGRESS_CANCELLED = 18,      // value: the result; the window ends (cancel)
    PROGRESS_TEXT_ID = 256,       // value: a string id for the status line
    PROGRESS_TEXT = 257,          // SendProgressText: the status line's text
    PROGRESS_TITLE_ID = 512,
    PROGRESS_TITLE = 513,         // SendProgressText: the title line's text
    PROGRESS_ADD_UPS = 4097,      // SendToWindow: a registered UPS enters the tree
};

// The progress window as the worker sees it. Post returns at once; Send
// waits for the window's answer.
class IProgressSink {
public:
    virtual ~IProgressSink() = default;
    virtual void PostProgress(uint32_t code, int64_t value) = 0;
    virtual int64_t SendProgress(uint32_t code, int64_t value) = 0;
    // PROGRESS_TEXT or PROGRESS_TITLE with a copy of the text (Shift_JIS);
    // returns when the window has shown it.
    virtual void SendProgressText(uint32_t code, const std::string& text) {}
    // Runs call on the window's thread and returns when it has run
    // (PROGRESS_ADD_UPS: the tree changes only there). Where the work runs on
    // the window's own thread, it runs at once.
    virtual void SendToWindow(const std::function<void()>& call) { call(); }
};

// One long operation: the window shows it modally, runs work on a worker
// thread of its own and returns the result that came with PROGRESS_DONE or
// PROGRESS_CANCELLED.
struct ProgressJob {
    uint32_t operation = 0;    // OP_*
    bool cancelButton = true;  // the cancel button is shown
    std::function<void(IProgressSink&)> work;
};

class IProgressHost {
public:
    virtual ~IProgressHost() = default;
    virtual int RunProgress(const ProgressJob& job) = 0;
};
