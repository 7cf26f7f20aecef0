// The file operations that Windows carries out at its next start (MoveFileExW with
// MOVEFILE_DELAY_UNTIL_REBOOT, kept in the Session Manager's "PendingFileRenameOperations"): an old
// version's uninstaller leaves to them what it could not remove, and an installation that puts the product
// back in that folder takes back what would remove it again.
#pragma once

#include <string>
#include <vector>

namespace RelocraSetUp {

// Takes off the list every operation that would delete the folder, or one of the names (paths relative to
// the folder, files and folders) of the version now in it, or that would rename anything into or out of
// the folder. Deletions of other names in it (what is left of an older version) stay. Returns how many
// operations were taken off; -1 when the list cannot be read or written.
int ForgetRestartOperations(const std::wstring& folder, const std::vector<std::wstring>& names);

// Takes off the list every deletion of the folder or of anything below it; renames and other names stay.
// Returns how many were taken off; -1 when the list cannot be read or written.
int ForgetRestartDeletions(const std::wstring& folder);

// The names below the folder (paths relative to it) that the restart deletes.
std::vector<std::wstring> RestartDeletionsUnder(const std::wstring& folder);

} // namespace RelocraSetUp
