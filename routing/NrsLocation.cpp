#include <cstring>

#include "NrsInstance.h"
#include "shlwapi.h"

bool CheckedPath(const char* path, const char* folder, std::string& canonical, bool* unusable) {
    *unusable = true;
    if (strnlen(path, MAX_PATH + 1) > MAX_PATH)
        return false;
    // Only the backslash separates for the canonical form and the prefix test; a "/" would be a
    // second separator for the file system and could walk out of the folder unseen.
    if (std::strchr(path, '/'))
        return false;
    char buffer[MAX_PATH] = {};
    if (!PathCanonicalizeA(buffer, path))
        return false;
    *unusable = false;
    if (!PathIsPrefixA(folder, buffer))
        return false;
    canonical = buffer;
    return true;
}
