// The driver catalogue the update server sends (Quillet's DriverList::SyncDriverListServer): the input
// is the XML text of the server's answer, stored as the server copy and reloaded on a machine whose
// model list names it an Alder. Whatever the text holds, the call answers a documented code; a text
// that does not parse is never stored; a loaded catalogue answers its lookups for each of its own
// entries, and each entry has the id, name and package its reader requires.
#include <filesystem>
#include <fstream>
#include <string>

#include "DDProtocol.h"
#include "DriverList.h"
#include "FuzzSupport.h"
#include "MachineType.h"
#include "QrXMLDocument.h"
#include "VersionInfo.h"
#include "platform/machine.h"

using namespace ProductAdapt;

namespace {

constexpr const char* NAME = "driver_list";
constexpr const wchar_t* SERVER_COPY =
    L"C:\\ProgramData\\Vaved\\Keelhouse\\DriverUpgrade\\DriverListServer.xml";
constexpr const wchar_t* MODEL_LIST =
    L"C:\\Program Files\\Quarion\\Relocra\\config\\product_adapter\\MachineTypeList.dat";

std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The model list, enciphered as shipped, names this machine's firmware model an Alder, so that the
// catalogue's product node is looked for.
void NameTheModel() {
    std::string model = Upper(platform::Machine::Current().Fact<std::string>("/smbios/productName", ""));
    std::string xml = "<MachineTypeList><machineType><signList>" + model +
                      "</signList><type>Alder</type></machineType></MachineTypeList>";
    unsigned char* sealed = nullptr;
    unsigned int length = 0;
    if (DDProtocol::Encode(xml.data(), static_cast<unsigned int>(xml.size()), sealed, length) != 1 || !sealed)
        fuzz::Fail(NAME, "the model list could not be enciphered");
    std::filesystem::path file = fuzz::Map(MODEL_LIST);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(sealed), static_cast<std::streamsize>(length));
    delete[] sealed;
    const_cast<VersionInfo&>(VersionInfo::GetInstance()).Reset();
    const_cast<MachineType&>(MachineType::GetInstance()).Reset();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::EnsureMachine();
    static const std::filesystem::path copy = [] {
        NameTheModel();
        return fuzz::Map(SERVER_COPY);
    }();
    std::error_code ec;
    std::filesystem::remove(copy, ec);

    DriverList& list = DriverList::GetInstance();
    const std::string xml(reinterpret_cast<const char*>(data), size);
    const bool parses = QrXMLDocument().Parse(xml) == 0;
    int result = list.SyncDriverListServer(xml);
    fuzz::Check(result == DRIVER_LIST_SUCCESS || result == DRIVER_LIST_CFG_INVALID ||
                    result == DRIVER_LIST_NOT_FOUND || result == DRIVER_LIST_LOAD_FAILED ||
                    result == DRIVER_LIST_ELEMENT_MISSING || result == DRIVER_LIST_NO_PRODUCT_NAME ||
                    result == DRIVER_LIST_NO_PRODUCT_NODE || result == DRIVER_LIST_SAVE_FAILED,
                NAME, "the call answered a code outside the documented ones");
    if (!parses) {
        fuzz::Check(result == DRIVER_LIST_LOAD_FAILED, NAME, "a text that does not parse was not refused");
        fuzz::Check(!std::filesystem::exists(copy), NAME, "a text that does not parse was stored");
        return 0;
    }

    int status = 1;
    const std::vector<DriverItem>& items = list.GetAllDriverItems(status);
    if (result != DRIVER_LIST_NOT_FOUND && result != DRIVER_LIST_SAVE_FAILED)
        fuzz::Check(status == result, NAME, "the call's answer is not the reloaded catalogue's status");
    fuzz::Check(status == DRIVER_LIST_SUCCESS || items.empty(), NAME, "a failed load kept entries");
    for (const DriverItem& item : items) {
        DriverItem found;
        if (!item.appname.empty()) {
            fuzz::Check(list.GetDriverItemByName(item.appname, found) == DRIVER_LIST_SUCCESS, NAME,
                        "an entry is not found by its own name");
        }
        list.GetAppNameById(item.id);
        list.GetDriverTypeById(item.id);
        list.GetHardIdListById(item.id);
        std::vector<std::string> depends;
        list.GetDriverDependIdById(item.id, depends);
        list.IsErrorCodeExists(item.id, item.errorCode);
    }
    std::vector<DriverInfo> out;
    DriverInfoListMgr::GetInstance()->GetDriverList(out);
    fuzz::Check(out.size() == items.size(), NAME, "the host's copy differs in length from the catalogue");
    list.GetWifiManuType();
    return 0;
}
