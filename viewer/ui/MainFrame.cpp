// The main window's making: bars, tray icon, the panes and their layouts,
// the sizes the layout settings store, and the window's own commands.
#include "viewer/ui/MainFrame.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QThread>
#include <QToolBar>
#include <QVBoxLayout>

#include "viewer/dialogs/AboutDlg.h"
#include "viewer/dialogs/WidgetText.h"
#include "viewer/document/VelmoDoc.h"
#include "viewer/ui/AppSettings.h"
#include "viewer/ui/CodList.h"
#include "viewer/ui/Comptree.h"
#include "viewer/ui/FrameCommands.h"
#include "viewer/ui/ViewWithTab.h"

namespace {

constexpr uint32_t IDS_APP_TITLE = 57344;  // "Velmo"
constexpr uint32_t IDS_TOOLBAR = 62595;    // "ﾂｰﾙ ﾊﾞｰ"
constexpr int kOuterRow0Height = 300;
constexpr int kOuterRow0Min = 10;
constexpr int kEmptyPaneWidth = 10;
constexpr int kInitialPaneWidth = 5;

// The window's and the tray's icon: a small battery drawn in place of an
// icon resource.
QIcon AppIcon() {
    QPixmap picture(32, 32);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0, 64, 128), 2));
    painter.setBrush(QColor(240, 240, 240));
    painter.drawRoundedRect(QRectF(3, 8, 24, 16), 2, 2);
    painter.fillRect(QRectF(27, 13, 3, 6), QColor(0, 64, 128));
    painter.fillRect(QRectF(6, 11, 14, 10), QColor(40, 170, 60));
    return QIcon(picture);
}

// Sets the first cell of a two-cell splitter to size pixels; the second
// takes the rest (or what it has when the splitter has no size yet).
void SetFirstSize(QSplitter* splitter, int size) {
    if (!splitter || splitter->count() < 2) return;
    const QList<int> sizes = splitter->sizes();
    const int total = sizes.value(0) + sizes.value(1);
    // With cells of 300 and 200, a size of 350 leaves 150 for the second. A size of 600 exceeds
    // the total of 500, so the second is passed its present 200 and QSplitter shares out the space
    // in proportion. At least 1 is passed, because a size of 0 would collapse the cell.
    const int rest = total > size ? total - size : std::max(sizes.value(1), 1);
    splitter->setSizes({std::max(size, 0), rest});
}

// Gives 0 for a missing or empty splitter.
int FirstSize(const QSplitter* splitter) { return splitter ? splitter->sizes().value(0) : 0; }

}  // namespace

// The order matters: the commands are made before the panes, because making a view active calls
// UpdateEnables on them, and the document gets its frame near the end, when the panes, boxes and
// commands it leads to exist.
CMainFrame::CMainFrame(CVelmoDoc& doc, const CAppSettings& settings, QWidget* parent)
    : QMainWindow(parent), m_doc(doc), m_settings(settings), m_progress(this) {
    setObjectName(QStringLiteral("MainFrame"));
    // The title is always the application's; no document name is shown.
    setWindowTitle(LoadQString(IDS_APP_TITLE));
    setWindowIcon(AppIcon());
    m_boxes = new CFrameMessageBoxes(this);
    m_commands = new CFrameCommands(*this, this);

    // Toolbar, dockable on any side.
    m_toolBar = new QToolBar(LoadQString(IDS_TOOLBAR), this);
    m_toolBar->setObjectName(QStringLiteral("ToolBar"));
    m_toolBar->setIconSize(QSize(24, 24));
    m_toolBar->setAllowedAreas(Qt::AllToolBarAreas);
    addToolBar(Qt::TopToolBarArea, m_toolBar);

    // Status bar: the message pane and the current group's name.
    m_groupPane = new QLabel(this);
    m_groupPane->setObjectName(QStringLiteral("GroupPane"));
    statusBar()->setObjectName(QStringLiteral("StatusBar"));
    statusBar()->addPermanentWidget(m_groupPane);
    m_groupPane->setFrameStyle(QFrame::NoFrame);
    m_groupPane->setFixedWidth(kInitialPaneWidth);

    // Comes before the loop below, which looks up the finished menus, submenus included, and
    // before RemoveCommand, which may take a command out again.
    m_commands->BuildMenus(menuBar());
    m_commands->BuildToolBar(m_toolBar);
    // The enable rules are evaluated again before any menu shows.
    for (QMenu* menu : menuBar()->findChildren<QMenu*>())
        connect(menu, &QMenu::aboutToShow, m_commands, &CFrameCommands::UpdateEnables);

    // The tray icon where the desktop has a notification area; it has no
    // menu and ignores clicks.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_tray = new QSystemTrayIcon(windowIcon(), this);
        m_tray->setToolTip(LoadQString(IDS_APP_TITLE));
        m_tray->show();
    }

    // No ping templates: no ping command in the menus.
    std::string cmdNT, cmd95;
    // The two strings are dropped here; the call serves as a test.
    if (!m_settings.GetPingCommands(cmdNT, cmd95)) {
        m_commands->RemoveCommand(ID_UPS_PING);
    }

    m_pollTimer.setObjectName(QStringLiteral("PollTimer"));
    m_keepAliveTimer.setObjectName(QStringLiteral("KeepAliveTimer"));
    m_blinkTimer.setObjectName(QStringLiteral("BlinkTimer"));
    // The connections translate each timer into its id for OnTimer; they do not start the timers.
    connect(&m_pollTimer, &QTimer::timeout, this, [this] { OnTimer(ID_TIMER_POLL); });
    connect(&m_keepAliveTimer, &QTimer::timeout, this, [this] { OnTimer(ID_TIMER_KEEPALIVE); });
    connect(&m_blinkTimer, &QTimer::timeout, this, [this] { OnTimer(ID_TIMER_BLINK); });

    connect(qApp, &QApplication::focusChanged, this, &CMainFrame::OnFocusChanged);

    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("Client"));
    auto* clientLayout = new QVBoxLayout(client);
    clientLayout->setContentsMargins(0, 0, 0, 0);
    // CreatePanes takes centralWidget() as parent and its layout as container, so the client
    // widget must be in place first.
    setCentralWidget(client);
    CreatePanes();
    SetActiveView(m_tabs);

    OpenAtDefaultPlace();

    // The window hands itself over in several roles, as plain pointers. The destructor therefore
    // puts an empty DocumentFrame in their place before the window goes.
    DocumentFrame frame;
    frame.mainWindow = this;
    frame.timers = this;
    frame.messageBoxes = m_boxes;
    frame.replies = this;
    frame.progress = &m_progress;
    frame.layoutWindow = this;
    m_doc.SetFrame(frame);
    m_commands->UpdateEnables();
}

CMainFrame::~CMainFrame() {
    // Focus moves while the children go; this part of the window is gone then.
    disconnect(qApp, nullptr, this, nullptr);
    // Done while the frame is still registered with the document. After a normal close, closeEvent
    // has already called Disconnect.
    if (m_doc.IsLoggedIn()) Disconnect();
    {
        // The flag changes under the mutex, so a thread that holds it finishes its work first.
        std::lock_guard<std::mutex> lock(m_postMutex);
        m_acceptPosts = false;
    }
    m_doc.SetFrame(DocumentFrame());
    // Requests still queued name this window as their receiver: emptying
    // the queue (the client waits for its exchange in progress) leaves none.
    m_doc.Disconnect();
    // Views that the present layout lacks are null; dynamic_cast turns null into null, so they are
    // skipped. The others are unregistered before the base class deletes them as children.
    for (QWidget* view : std::vector<QWidget*>{m_tree, m_list, m_tabs})
        if (auto* target = dynamic_cast<IChangeHintTarget*>(view)) m_doc.RemoveView(target);
}

bool CMainFrame::OnWindowThread() const { return QThread::currentThread() == thread(); }

// ---- panes ----

QSplitter* CMainFrame::MakeSplitter(Qt::Orientation orientation, QWidget* parent) {
    auto* splitter = new QSplitter(orientation, parent);
    // The user can drag a cell past its minimum down to nothing, so the minimum sizes set later do
    // not by themselves keep a pane open.
    splitter->setChildrenCollapsible(true);
    return splitter;
}

template <class View>
View* CMainFrame::MakeView(QWidget* parent) {
    // A view is registered as soon as it is made. Each registration needs a RemoveView before the
    // widget is deleted; DestroyOldPanes and the destructor see to that.
    auto* view = new View(m_doc, *this, parent);
    m_doc.AddView(view);
    return view;
}

// Cells are numbered in the order of addWidget, and FirstSize and SetFirstSize work on cell 0.
// Here the inner splitter is row 0 above the tabs, and the tree is column 0 beside the list.
bool CMainFrame::CreatePanes() {
    m_outer = MakeSplitter(Qt::Vertical, centralWidget());
    m_outer->setObjectName(QStringLiteral("OuterSplitter"));
    m_inner = MakeSplitter(Qt::Horizontal, m_outer);
    m_inner->setObjectName(QStringLiteral("InnerSplitter"));
    m_inner->setFrameShape(QFrame::Box);
    m_outer->addWidget(m_inner);
    m_tabs = MakeView<CViewWithTab>(m_outer);
    m_outer->addWidget(m_tabs);
    m_tree = MakeView<CComptree>(m_inner);
    m_inner->addWidget(m_tree);
    m_list = MakeView<CCodList>(m_inner);
    m_inner->addWidget(m_list);
    // Row 0 keeps its height and column 0 its width as the window grows.
    m_outer->setStretchFactor(0, 0);
    m_outer->setStretchFactor(1, 1);
    m_inner->setStretchFactor(0, 0);
    m_inner->setStretchFactor(1, 1);
    m_inner->setSizes({200, 400});
    m_outer->setSizes({kOuterRow0Height, 200});
    // Kept in a member as well, because SaveSizes and GetSplitterSizes read the minimum from there
    // and not from the widget.
    m_outerMin = kOuterRow0Min;
    m_inner->setMinimumHeight(m_outerMin);
    m_innerMin = 0;
    // OnViewPane retires this widget as a whole, whichever layout made it.
    m_root = m_outer;
    centralWidget()->layout()->addWidget(m_outer);
    m_systemShown = true;
    m_outputShown = true;
    return true;
}

// The two flags choose one of four layouts: both shown gives tree and list above the tabs, system
// alone tree and list, output alone the list above the tabs, neither the bare list. Members of
// views outside the chosen layout are not touched, so the caller must have set them to null.
void CMainFrame::BuildLayout() {
    QWidget* client = centralWidget();
    if (m_systemShown && m_outputShown) {
        CreatePanes();
        SetActiveView(m_tabs);
        return;
    }
    if (m_systemShown) {
        m_outer = MakeSplitter(Qt::Horizontal, client);
        m_outer->setObjectName(QStringLiteral("OuterSplitter"));
        m_tree = MakeView<CComptree>(m_outer);
        m_outer->addWidget(m_tree);
        m_list = MakeView<CCodList>(m_outer);
        m_outer->addWidget(m_list);
        m_outer->setSizes({200, 400});
        m_root = m_outer;
        SetActiveView(m_tree);
    } else if (m_outputShown) {
        m_outer = MakeSplitter(Qt::Vertical, client);
        m_outer->setObjectName(QStringLiteral("OuterSplitter"));
        m_list = MakeView<CCodList>(m_outer);
        m_outer->addWidget(m_list);
        m_tabs = MakeView<CViewWithTab>(m_outer);
        m_outer->addWidget(m_tabs);
        m_outer->setSizes({kOuterRow0Height, 200});
        m_root = m_outer;
        SetActiveView(m_list);
    } else {
        m_list = MakeView<CCodList>(client);
        m_list->setObjectName(QStringLiteral("SingleView"));
        m_root = m_list;
        SetActiveView(m_list);
    }
    // The bare list has no splitter.
    if (m_outer) {
        m_outer->setStretchFactor(0, 0);
        m_outer->setStretchFactor(1, 1);
        m_outerMin = kOuterRow0Min;
        if (m_outer->orientation() == Qt::Vertical) m_outer->widget(0)->setMinimumHeight(m_outerMin);
    }
    client->layout()->addWidget(m_root);
    m_root->show();
}

// Must run before the flags change, because they tell what m_outer splits: with both panes or the
// output alone its first cell is row 0, with the system pane alone it is column 0. A direction
// that is not split keeps its stored values, so a hidden pane can come back at its old size.
void CMainFrame::SaveSizes() {
    if (m_systemShown && m_outputShown) {
        m_row0Height = FirstSize(m_outer);
        m_row0Min = m_outerMin;
        m_col0Width = FirstSize(m_inner);
        m_col0Min = m_innerMin;
    } else if (m_systemShown) {
        m_col0Width = FirstSize(m_outer);
        m_col0Min = m_outerMin;
    } else if (m_outputShown) {
        m_row0Height = FirstSize(m_outer);
        m_row0Min = m_outerMin;
    }
}

// Reads the flags after the change. Going from both panes to the system pane alone, a tree width
// of 220 saved from m_inner is now set on the new m_outer; the zeros passed for the rows are not
// used in that layout.
void CMainFrame::ApplySavedSizes() {
    if (m_systemShown && m_outputShown)
        SetSplitterSizes(m_col0Width, m_col0Min, m_row0Height, m_row0Min);
    else if (m_systemShown)
        SetSplitterSizes(m_col0Width, m_col0Min, 0, 0);
    else if (m_outputShown)
        SetSplitterSizes(0, 0, m_row0Height, m_row0Min);
}

void CMainFrame::OnViewPane(uint32_t id) {
    if (id != ID_VIEW_SYSTEM && id != ID_VIEW_OUTPUT) return;
    QWidget* oldRoot = m_root;
    // Copied before the members are cleared, because DestroyOldPanes still needs the old views to
    // unregister them.
    std::vector<QWidget*> oldViews{m_tree, m_list, m_tabs};
    SaveSizes();
    // BuildLayout sets just the members its layout has, so a pointer left here would go on naming
    // a widget that is about to be deleted.
    m_outer = nullptr;
    m_inner = nullptr;
    m_root = nullptr;
    m_tree = nullptr;
    m_list = nullptr;
    m_tabs = nullptr;
    if (id == ID_VIEW_SYSTEM)
        m_systemShown = !m_systemShown;
    else
        m_outputShown = !m_outputShown;
    m_doc.SetSelectedNode(0);

    // The new windows exist before the old ones go.
    DestroyOldPanes(nullptr, oldViews);  // the old views hear no more hints
    BuildLayout();
    ApplySavedSizes();
    DestroyOldPanes(oldRoot, {});

    // The new views missed all earlier hints, so the configuration and then the selection are
    // announced again.
    m_doc.NotifyViews(WM_CONFIG_CHANGED, 0, 0);
    m_doc.NotifyViews(WM_NODE_SELECTED, 0, 0);
    m_commands->UpdateEnables();
}

void CMainFrame::DestroyOldPanes(QWidget* oldRoot, const std::vector<QWidget*>& oldViews) {
    for (QWidget* view : oldViews)
        if (auto* target = dynamic_cast<IChangeHintTarget*>(view)) m_doc.RemoveView(target);
    // OnViewPane calls twice: first with the views and no root, which just unregisters them, then
    // with the root and no views.
    if (!oldRoot) return;
    // The command that changed the layout may have come from one of the old
    // views: they go once the event loop is back.
    oldRoot->hide();
    // Taking the old root out of the window also takes it out of the client's layout. It has no
    // parent to delete it from here on, so deleteLater must.
    oldRoot->setParent(nullptr);
    oldRoot->deleteLater();
}

void CMainFrame::SetActiveView(QWidget* view) {
    // Recorded before the focus moves, so the view counts as active even if it cannot take the
    // focus yet. A focus change that follows finds the same view, and MakeActive returns at once.
    MakeActive(view);
    if (view) view->setFocus(Qt::OtherFocusReason);
}

void CMainFrame::MakeActive(QWidget* view) {
    // Focus moving between controls inside one view ends here, without evaluating the enable rules
    // again.
    if (m_activeView == view) return;
    m_activeView = view;
    // The file commands and their shortcuts follow the view the user is in.
    m_commands->UpdateEnables();
}

void CMainFrame::OnFocusChanged(QWidget*, QWidget* now) {
    // Walks up from the focused widget, so a control deep inside a view counts as that view. Focus
    // in the toolbar or in a dialog owned by the window ends at the window itself, and a null
    // widget, as when the application loses the focus, skips the loop; either way the last active
    // view stays.
    for (QWidget* w = now; w; w = w->parentWidget()) {
        if (w == m_tree || w == m_list || w == m_tabs) {
            MakeActive(w);
            return;
        }
        if (w == this) return;
    }
}

CComptree* CMainFrame::TreeView() const { return m_tree; }
CCodList* CMainFrame::ListView() const { return m_list; }
CViewWithTab* CMainFrame::TabView() const { return m_tabs; }

CPrintView* CMainFrame::ActivePrintView() {
    // Null when no view is active or the active one is not a CPrintView.
    return qobject_cast<CPrintView*>(m_activeView.data());
}

void CMainFrame::GetSplitterSizes(int& x0, int& x0min, int& y0, int& y0min) {
    x0 = x0min = y0 = y0min = 0;
    if (m_systemShown && m_outputShown) {
        y0 = FirstSize(m_outer);
        y0min = m_outerMin;
        x0 = FirstSize(m_inner);
        x0min = m_innerMin;
    } else if (m_outer) {
        // With a single splitter, the direction that is not split reports the splitter's whole
        // extent. For the output pane alone, a 900 by 600 splitter with a first row of 300 gives
        // y0 = 300, x0 = 900 and x0min = 0.
        const bool rows = m_outer->orientation() == Qt::Vertical;
        y0 = rows ? FirstSize(m_outer) : m_outer->height();
        y0min = rows ? m_outerMin : kOuterRow0Min;
        x0 = rows ? m_outer->width() : FirstSize(m_outer);
        x0min = rows ? 0 : m_outerMin;
    } else {
        // For the bare list both sizes are those of the client area, and the minimums stay 0.
        GetClientSize(x0, y0);
    }
}

// Takes the values GetSplitterSizes gives, but uses just those for directions the present layout
// splits; with the bare list it does nothing. Minimums are set before sizes, so the splitter
// shares out the space under the new limits.
void CMainFrame::SetSplitterSizes(int x0, int x0min, int y0, int y0min) {
    if (m_systemShown && m_outputShown) {
        // Stored as given, while the widget gets a value clamped to 0, because Qt does not accept
        // negative minimum sizes.
        m_innerMin = x0min;
        if (m_inner && m_inner->count() > 0) m_inner->widget(0)->setMinimumWidth(std::max(x0min, 0));
        SetFirstSize(m_inner, x0);
        m_outerMin = y0min;
        if (m_outer && m_outer->count() > 0) m_outer->widget(0)->setMinimumHeight(std::max(y0min, 0));
        SetFirstSize(m_outer, y0);
    } else if (m_systemShown && m_outer) {
        m_outerMin = x0min;
        m_outer->widget(0)->setMinimumWidth(std::max(x0min, 0));
        SetFirstSize(m_outer, x0);
    } else if (m_outputShown && m_outer) {
        m_outerMin = y0min;
        m_outer->widget(0)->setMinimumHeight(std::max(y0min, 0));
        SetFirstSize(m_outer, y0);
    }
}

// ---- the window's place ----

void CMainFrame::OpenAtDefaultPlace() {
    // Until a stored layout places the window: three quarters of the
    // screen's free area, centred.
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    // A free area of 1920 by 1080 at 0,0 gives a window of 1440 by 810 at 240,135.
    const QSize size(area.width() * 3 / 4, area.height() * 3 / 4);
    resize(size);
    move(area.left() + (area.width() - size.width()) / 2, area.top() + (area.height() - size.height()) / 2);
}

bool CMainFrame::GetPlacement(bool& maximized) {
    maximized = isMaximized();
    return true;
}

bool CMainFrame::GetWindowRect(int& left, int& top, int& width, int& height) {
    const QRect frame = frameGeometry();
    left = frame.left();
    top = frame.top();
    width = frame.width();
    height = frame.height();
    return true;
}

void CMainFrame::MoveWindow(int left, int top, int width, int height) {
    // The size is the outer one, frame included, as GetWindowRect gives it:
    // the window keeps its size from one login to the next.
    const QRect frame = frameGeometry();
    const QRect inner = geometry();
    move(left, top);
    // move takes the frame's corner but resize the inner size, so the frame's share comes off:
    // with an outer width of 816 around an inner 800, a requested 1016 becomes 1000. The floor of
    // 1 covers requests smaller than the frame.
    resize(std::max(1, width - (frame.width() - inner.width())), std::max(1, height - (frame.height() - inner.height())));
}

void CMainFrame::GetScreenSize(int& width, int& height) {
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    // Without a screen both results are -1, the sides of a default QSize.
    const QSize size = screen ? screen->size() : QSize();
    width = size.width();
    height = size.height();
}

void CMainFrame::GetClientSize(int& width, int& height) {
    width = centralWidget()->width();
    height = centralWidget()->height();
}

// ---- bars, status pane, About box ----

void CMainFrame::ToggleBar(uint32_t id) {
    if (id == ID_VIEW_TOOLBAR)
        m_toolBar->setVisible(!m_toolBar->isVisible());
    else if (id == ID_VIEW_STATUS_BAR)
        statusBar()->setVisible(!statusBar()->isVisible());
}

bool CMainFrame::IsBarShown(uint32_t id) const {
    // isHidden tells whether the bar itself is hidden. isVisible would also be false for a bar
    // whose window is not shown yet.
    if (id == ID_VIEW_TOOLBAR) return !m_toolBar->isHidden();
    if (id == ID_VIEW_STATUS_BAR) return !statusBar()->isHidden();
    return false;
}

void CMainFrame::ShowAbout() {
    CAboutDlg about(m_settings.GetProfile().GetPath(), this);
    about.DoModal();
}

void CMainFrame::OnNodeSelected() {
    std::string name;
    m_doc.GetNodeName(m_doc.GetCurrentGroupId(), name, 256);
    const QString text = QStringFromCp932(name);
    m_groupPane->setText(text);
    if (text.isEmpty()) {
        m_groupPane->setFrameStyle(QFrame::NoFrame);
        m_groupPane->setFixedWidth(kEmptyPaneWidth);
    } else {
        m_groupPane->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        // Read after the style is set, because the frame width depends on it. A text 80 wide with
        // a frame width of 1 gives 80 + 2 + 2 = 84.
        const int frame = 2 * m_groupPane->frameWidth();
        m_groupPane->setFixedWidth(statusBar()->fontMetrics().horizontalAdvance(text) + 2 + frame);
    }
}

long CMainFrame::OnChangeHint(uint32_t message, uint32_t nodeId, long value) {
    if (!OnWindowThread()) {
        // The message is captured by value because the lambda runs after this call has returned;
        // the asking thread does not wait. The node id and value are left out, as HandleHint works
        // from the message alone.
        QMetaObject::invokeMethod(this, [this, message] { HandleHint(message); }, Qt::QueuedConnection);
        return 0;
    }
    HandleHint(message);
    return 0;
}

void CMainFrame::HandleHint(uint32_t message) {
    switch (message) {
    case WM_NODE_SELECTED:
        OnNodeSelected();
        m_commands->UpdateEnables();
        break;
    case WM_CONFIG_CHANGED:
    case WM_CONFIG_LOADED:
    case WM_STATUS_CHANGED:
        m_commands->UpdateEnables();
        break;
    default: break;
    }
}

bool CMainFrame::RunCommand(uint32_t id) { return m_commands->Run(id); }

void CMainFrame::closeEvent(QCloseEvent* event) {
    // The tray icon goes first, so it does not stay up while the disconnect runs. It exists just
    // where the desktop has a notification area, hence the test.
    if (m_tray) m_tray->hide();
    Disconnect();
    QMainWindow::closeEvent(event);
}
