// The view of the output tabs: message and failure lists.
#pragma once

#include "viewer/ui/PrintView.h"

class CViewWithTab : public CPrintView {
    Q_OBJECT
public:
    CViewWithTab(CVelmoDoc& doc, IFrameHost& host, QWidget* parent = nullptr);
};
