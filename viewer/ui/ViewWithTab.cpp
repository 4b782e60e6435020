#include "viewer/ui/ViewWithTab.h"

CViewWithTab::CViewWithTab(CVelmoDoc& doc, IFrameHost& host, QWidget* parent) : CPrintView(doc, host, parent) {}
