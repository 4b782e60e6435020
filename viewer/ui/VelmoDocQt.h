// The document's header for code that also includes Qt: Qt defines "slots"
// as a keyword macro, and the document's user table has a member of that
// name. Include this instead of viewer/document/VelmoDoc.h in the Qt layers.
#pragma once

#pragma push_macro("slots")
#undef slots
#include "viewer/document/VelmoDoc.h"
#pragma pop_macro("slots")
