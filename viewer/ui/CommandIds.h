// The command ids of the main window's menus, toolbar, accelerators and the
// views' context menus.
#pragma once

#include <cstdint>

// Standard commands.
constexpr uint32_t ID_FILE_PRINT_SETUP = 57606;
constexpr uint32_t ID_FILE_SAVE = 57603;
constexpr uint32_t ID_FILE_PRINT = 57607;
constexpr uint32_t ID_FILE_PRINT_PREVIEW = 57609;
constexpr uint32_t ID_APP_ABOUT = 57664;
constexpr uint32_t ID_APP_EXIT = 57665;
constexpr uint32_t ID_HELP_FINDER = 57667;
constexpr uint32_t ID_CONTEXT_HELP = 57669;
constexpr uint32_t ID_HELP = 57670;
constexpr uint32_t ID_DEFAULT_HELP = 57671;
constexpr uint32_t ID_NEXT_PANE = 57680;
constexpr uint32_t ID_PREV_PANE = 57681;
constexpr uint32_t ID_VIEW_TOOLBAR = 59392;
constexpr uint32_t ID_VIEW_STATUS_BAR = 59393;

// The window's panes and login.
constexpr uint32_t ID_VIEW_SYSTEM = 32771;
constexpr uint32_t ID_VIEW_OUTPUT = 32772;
constexpr uint32_t ID_SERVER_CONNECT = 32773;
constexpr uint32_t ID_SERVER_DISCONNECT = 32798;
constexpr uint32_t ID_SERVER_RECONNECT = 32799;

// Node commands.
constexpr uint32_t ID_UPS_NEWGROUP = 32776;
// CComptree's enum repeats the values of the node commands it offers and hands them to RunCommand
// unchanged, apart from its own 32821, so a number changed here must change there too.
constexpr uint32_t ID_UPS_NEWUPS = 32778;
// IsCommandEnabled treats the values from here to ID_UPS_POWERON as one range: a new id such as
// 32781 would go to the capability test and never reach the switch.
constexpr uint32_t ID_UPS_SCHEDULER = 32780;
constexpr uint32_t ID_UPS_SHUTDOWN = 32783;
constexpr uint32_t ID_UPS_MONITOR = 32784;
constexpr uint32_t ID_UPS_PING = 32785;
constexpr uint32_t ID_UPS_POWERON = 32786;
constexpr uint32_t ID_TREE_DELETE = 32804;
constexpr uint32_t ID_UPS_NEWPC = 32806;
constexpr uint32_t ID_UPS_ACKNOWLEDGE = 32807;
constexpr uint32_t ID_UPS_UNACKNOWLEDGE = 32808;
constexpr uint32_t ID_UPS_PROPERTIES = 32816;
// Runs the same handler as ID_TREE_DELETE, but its rule asks for a login and a target other than
// the root, while the other's rule is always true.
constexpr uint32_t ID_UPS_DELETE = 32820;

// Collector commands.
constexpr uint32_t ID_VIEW_ITEMS = 32796;
constexpr uint32_t ID_SERVER_LOGINUSER = 32800;
// IsForwarded in Comptree.cpp lists this value as the bare number 32801.
constexpr uint32_t ID_SERVER_INFO = 32801;
constexpr uint32_t ID_SEARCH_AGENT = 32802;
constexpr uint32_t ID_SEARCH_COLLECTOR = 32803;
constexpr uint32_t ID_SERVER_USERLIST = 32823;
constexpr uint32_t ID_SERVER_IPFILTER = 32824;
