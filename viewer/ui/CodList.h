// The view of the UPS list of the current group.
#pragma once

#include "viewer/ui/PrintView.h"

class CCodList : public CPrintView {
    Q_OBJECT
public:
    CCodList(CVelmoDoc& doc, IFrameHost& host, QWidget* parent = nullptr);
};
