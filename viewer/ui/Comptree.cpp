#include "viewer/ui/Comptree.h"

CComptree::CComptree(CVelmoDoc& doc, IFrameHost& host, QWidget* parent) : QWidget(parent), m_doc(doc), m_host(host) {}

long CComptree::OnChangeHint(uint32_t, uint32_t, long) { return 0; }
