#include "viewer/ui/PrintView.h"

CPrintView::CPrintView(CVelmoDoc& doc, IFrameHost& host, QWidget* parent) : QWidget(parent), m_doc(doc), m_host(host) {}

long CPrintView::OnChangeHint(uint32_t, uint32_t, long) { return 0; }

void CPrintView::OnFileSave() {}

void CPrintView::OnFilePrint(bool) {}
