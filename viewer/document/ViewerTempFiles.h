// The viewer's temporary files: the folder temp/ of the viewer folder, and
// free file names in it. Every file is created here exclusively (never an
// existing file or a link), for the owner only.
#pragma once

#include <string>
#include <string_view>

// The temporary folder with a trailing '/', created (0700) when missing;
// false (and out empty) when it can't be had.
bool GetViewerTempDir(std::string& out);

// Picks a free name for base ("temp.tmp" -> temp.tmp, temp1.tmp ...
// temp59999.tmp) and creates the file empty (mode 0600). With reuse, an
// existing candidate last modified more than 600 seconds ago is taken as
// well: it is removed and created anew. out is the full path, empty when no
// candidate could be had.
void MakeViewerTempFile(std::string& out, std::string_view base, bool reuse);

constexpr int VIEWER_TEMP_MAX_INDEX = 59999;
constexpr long VIEWER_TEMP_REUSE_SECONDS = 600;

// Opens a file of the temporary folder for writing from its start (no link
// followed); -1 on failure.
int OpenViewerTempFileForWriting(const std::string& path);
