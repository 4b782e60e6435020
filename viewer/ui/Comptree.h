// The view of the configuration tree.
#pragma once

#include <QWidget>

#include "viewer/document/DocumentHooks.h"

class CVelmoDoc;
class IFrameHost;

class CComptree : public QWidget, public IChangeHintTarget {
    Q_OBJECT
public:
    CComptree(CVelmoDoc& doc, IFrameHost& host, QWidget* parent = nullptr);

    long OnChangeHint(uint32_t message, uint32_t nodeId, long value) override;

private:
    CVelmoDoc& m_doc;
    IFrameHost& m_host;
};
