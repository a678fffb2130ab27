#pragma once
// Where a program may keep many short-lived files.

#include <string>
#include <vector>

// Folders to make scratch folders in, best first: a RAM file system where there is one (message files
// are created and erased several times a turn, and on a disk file system the inode allocation of many
// matches at once is what limits them), then the temporary folder.
std::vector<std::string> ScratchParents();

// A new folder "<prefix><random number>" in the best of ScratchParents that allows it; empty when none.
std::string MakeScratchFolder(const std::string& prefix);

// Scratch folders made by MakeScratchFolder hold the pid and start time of the process that made them:
// removes those with `prefix` whose process is gone (killed with SIGKILL, the machine restarted).
// Returns how many were removed.
int RemoveAbandonedScratchFolders(const std::string& prefix);
