#include "viewer/ui/CodList.h"

CCodList::CCodList(CVelmoDoc& doc, IFrameHost& host, QWidget* parent) : CPrintView(doc, host, parent) {}
