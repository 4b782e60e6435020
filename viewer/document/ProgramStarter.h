// Starting programs outside the viewer: always by an argument vector, never
// through a shell, so no argument is ever read as shell syntax; and the
// addresses the viewer hands to such programs.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

// An agent or host address as it may reach another program: a dotted IPv4
// address, or a host name of letters, digits, '-' and '.', not starting with
// '-' (so it can't pass for an option), at most 255 bytes.
bool IsValidHostAddress(std::string_view address);

// Starts argv[0] with argv (a name without '/' is looked for in PATH) in
// folder (empty: the viewer's current folder) with the viewer's environment.
// True with pid set when the program started.
bool SpawnProgram(const std::vector<std::string>& argv, const std::string& folder, pid_t& pid);

// The viewer does not wait for the program: it is reaped in the background
// when it ends.
void ReleaseProgram(pid_t pid);

// Waits for the program to end; its exit status, or -1.
int WaitProgram(pid_t pid);
