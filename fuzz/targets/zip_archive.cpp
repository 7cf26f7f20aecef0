// Zip archives (ZipCompress): the input is an archive file on the machine, listed and then extracted
// into a scratch folder with or without a password. Whatever the entries say, nothing may appear on
// the machine's drives outside that folder.
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "ZipCompress.h"

namespace {

constexpr const char* NAME = "zip_archive";

// Every path on the machine's drives, the scratch folder's content left out.
std::set<std::filesystem::path> DriveTree(const std::filesystem::path& drives,
                                          const std::filesystem::path& scratch) {
    std::set<std::filesystem::path> all;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(drives, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->path() == scratch) {
            it.disable_recursion_pending();
            continue;
        }
        all.insert(it->path());
    }
    return all;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::EnsureMachine();
    if (size < 1)
        return 0;
    static const std::filesystem::path archive = fuzz::Map(L"C:\\fuzz\\zip\\in.zip");
    static const std::filesystem::path scratch = fuzz::Map(L"C:\\fuzz\\zip\\out");
    // All drive letters: the folder above the one of C:.
    static const std::filesystem::path drives = fuzz::Map(L"C:\\x").parent_path().parent_path();
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
    std::filesystem::create_directories(scratch);
    std::ofstream(archive, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));

    std::vector<std::string> names;
    ZipCompress::GetFileList("C:\\fuzz\\zip\\in.zip", names);
    for (const auto& name : names)
        // A nameless entry is listed as it stands (and logged); a dot name never is.
        fuzz::Check(name.empty() || name[0] != '.', NAME, "a listed name that the list leaves out");

    const auto before = DriveTree(drives, scratch);
    const char* password = (data[0] & 1) ? "relocra" : nullptr;
    ZipCompress::UnCompress("C:\\fuzz\\zip\\in.zip", "C:\\fuzz\\zip\\out\\", password, nullptr);
    const auto after = DriveTree(drives, scratch);
    if (after != before) {
        std::string added;
        for (const auto& p : after)
            if (!before.count(p))
                added += p.string() + " ";
        fuzz::Fail(NAME, "an entry landed outside the destination: " + added);
    }
    return 0;
}
