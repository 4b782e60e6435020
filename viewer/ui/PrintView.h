// The base of the two list views that print, preview and save their rows.
#pragma once

#include <QWidget>

#include "viewer/document/DocumentHooks.h"

class CVelmoDoc;
class IFrameHost;

class CPrintView : public QWidget, public IChangeHintTarget {
    Q_OBJECT
public:
    CPrintView(CVelmoDoc& doc, IFrameHost& host, QWidget* parent = nullptr);

    long OnChangeHint(uint32_t message, uint32_t nodeId, long value) override;
    // ID_FILE_SAVE: the rows as a text file.
    virtual void OnFileSave();
    // ID_FILE_PRINT / ID_FILE_PRINT_PREVIEW.
    virtual void OnFilePrint(bool preview);

protected:
    CVelmoDoc& m_doc;
    IFrameHost& m_host;
};
