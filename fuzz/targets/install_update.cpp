// The update list inside a downloaded package (Bedrock's InstallUpdate): the input is the package's
// updatelist.xml, applied from the unpacked package folder (which also holds one file) to an
// installation folder (which holds one XML file). Whatever the list says, nothing outside the
// installation folder is created, changed or removed, the package folder is left as it was, and the
// module list is no longer than the update list and has no empty name at either end.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "FuzzSupport.h"
#include "InstallUpdate.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* NAME = "install_update";
constexpr const char* PACKAGE = "C:\\fz\\upd";
constexpr const char* INSTALL = "C:\\fz\\inst";
const std::string CONFIG = "<cfg><a name=\"x\" v=\"1\"><b>t</b></a><c><n>k</n><m>old</m></c></cfg>";

void Write(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file under root outside the installation folder, with its content.
std::map<fs::path, std::string> Outside(const fs::path& root, const fs::path& install) {
    std::map<fs::path, std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->path() == install) {
            it.disable_recursion_pending();
            continue;
        }
        files[it->path()] = it->is_regular_file() ? Read(it->path()) : std::string("<folder>");
    }
    return files;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::EnsureMachine();
    static const fs::path root = fuzz::Map(L"C:\\fz");
    static const fs::path package = fuzz::Map(L"C:\\fz\\upd");
    static const fs::path install = fuzz::Map(L"C:\\fz\\inst");
    std::error_code ec;
    fs::remove_all(root, ec);
    const std::string list(reinterpret_cast<const char*>(data), size);
    Write(package / "updatelist.xml", list);
    Write(package / "new.dll", "new module");
    Write(package / "sub" / "cfg.xml", CONFIG);
    Write(install / "cfg.xml", CONFIG);
    Write(install / "old.dll", "old module");
    Write(root / "outside.xml", CONFIG);
    const auto before = Outside(root, install);

    InstallUpdate update(PACKAGE, INSTALL);
    std::string modules = update.GetModulesFromUpdateListXml(std::string(PACKAGE) + "\\updatelist.xml");
    fuzz::Check(modules.size() <= size, NAME, "the module list is longer than the update list");
    if (!modules.empty()) {
        fuzz::Check(modules.front() != ',' && modules.back() != ',', NAME, "an empty module name is listed");
    }
    update.InstallFile("1.0", "Alder", "C1", "10", "");
    update.InstallFile("2.0", "Birch", "C2", "11", "m1");

    fuzz::Check(Outside(root, install) == before, NAME,
                "the update changed something outside the installation");
    return 0;
}
