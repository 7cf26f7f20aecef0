// The table of the Windows attribute bits that cannot live on a file itself (links, and file systems
// without user extended attributes): <machine>/fileattrs.db, keyed by Linux path.
#pragma once

#include <filesystem>
#include <optional>

#include "minwindef.h"

namespace platform::files::bits_table {

// The bits kept for p; nullopt when none are (or the table cannot be read).
std::optional<DWORD> Get(const std::filesystem::path& p);
void Put(const std::filesystem::path& p, DWORD bits);
// Drops p's bits, and with subtree those of every path below it.
void Forget(const std::filesystem::path& p, bool subtree);
// A rename: the bits of from and below it become those of to, replacing what to had.
void Move(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace platform::files::bits_table
