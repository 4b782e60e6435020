// The 16x16 images of the viewer's trees and lists, drawn at start-up.
#pragma once

#include <QPixmap>

#include <vector>

// The configuration tree's strip of 20 images (indices: CNodeTreeCtrl::Image;
// a group's image + 1 is its selected or highlighted form).
std::vector<QPixmap> MakeNodeImageList();

// The failure list's images: 2 for a UPS row, 4 for a failure row.
std::vector<QPixmap> MakeFailureImageList();
