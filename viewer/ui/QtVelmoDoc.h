// The document's header for sources that also include Qt: Qt defines
// `slots` as a keyword macro, which would swallow the user table's member of
// that name. Qt sources include the document through this header.
#pragma once

#pragma push_macro("slots")
#undef slots
#include "viewer/document/VelmoDoc.h"
#pragma pop_macro("slots")
