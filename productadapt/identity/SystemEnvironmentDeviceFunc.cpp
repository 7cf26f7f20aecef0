// SystemEnvironment's device-function switches: config\DeviceFuncSwitchConf.xml beside the running
// program turns single functions of peripheral devices on, optionally for some models only.
#include <cstdlib>

#include "DEFile.h"
#include "FileInfo.h"
#include "IdentityConstants.h"
#include "ProductCheckSupport.h"
#include "QrXMLDocument.h"
#include "QuilletDebug.h"
#include "SystemEnvironment.h"
#include "windows.h"

using ProductAdapt::detail::DebugLine;

bool SystemEnvironment::IsSupportDeviceFunc(const std::string& deviceName, const std::string& funcName) {
    const wchar_t* function = L"SystemEnvironment::IsSupportDeviceFunc";
    std::string path;
    if (!FileInfo::GetSelfFullFilePath(path, SystemEnvironmentConstants::kDeviceFuncSwitchFile) ||
        !DE::FileExists(path))
        return false;
    QrXMLDocument document;
    if (document.LoadFile(path) != 0) {
        DebugLine(L"load xml file failed", function);
        return false;
    }
    QrXmlElement root = document.RootElement();
    if (root.IsElementNull()) {
        DebugLine(L"root is nullptr ", function);
        return false;
    }
    QrXmlElement device = root.FirstNode(deviceName);
    if (device.IsElementNull())
        return false;
    QrXmlElement func = device.FirstNode(funcName);
    if (func.IsElementNull())
        return false;
    std::string text = func.Value();
    if (text.empty() || std::atoi(text.c_str()) != 1)
        return false;
    return ProductCheckSupport::IsFuncSupportMachine(func);
}
