#include "FeatureRule.h"

#include <mutex>
#include <vector>

#include "Chassislink.h"
#include "DEStringHelpers.h"
#include "KVASoftShelf.h"
#include "MachineType.h"

namespace ProductAdapt {
namespace {

// Spaces (only the space character) off both ends, then ASCII lower case.
std::string Normalise(const std::string& text) {
    size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::string();
    size_t last = text.find_last_not_of(' ');
    std::string out = text.substr(first, last - first + 1);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

int CompareMachineText(const std::string& dataType, const std::string& machineText, const std::string& data,
                       const std::string& oper, bool& result) {
    std::shared_ptr<DataInterface> compare = CreateData(dataType);
    if (!compare)
        return 2;
    int r = compare->Init(machineText, data, oper);
    if (r == 0)
        r = compare->Match(result);
    return r;
}

// The sales-channel facts, computed once per process by the first channel rule.
struct ChannelFlags {
    bool it = false;
    bool shop = false;
    bool whiteLogo = false;
};

const ChannelFlags& Channels() {
    static std::once_flag once;
    static ChannelFlags flags;
    std::call_once(once, [] {
        KVASoftShelf* shelf = KVASoftShelf::GetInstance();
        flags.it = KVASoftShelf::IsITVersion();
        flags.shop = MachineType::GetInstance().IsRetailComputer();
        flags.whiteLogo = shelf->IsWhiteLogoMachineType();
    });
    return flags;
}

} // namespace

int DataString::Init(const std::string& value, const std::string& data, const std::string& oper) {
    value_ = Normalise(value);
    data_ = Normalise(data);
    oper_ = Normalise(oper);
    return 0;
}

int DataString::Match(bool& result) {
    bool found = data_.find(value_) != std::string::npos;
    if (oper_ == "in")
        result = found;
    else if (oper_ == "notin")
        result = !found;
    else
        return 1;
    return 0;
}

int RuleToBusiness::Init(const std::string& dataType, const std::string& oper, const std::string& data) {
    dataType_ = dataType;
    oper_ = oper;
    data_ = data;
    return 0;
}

int RuleToBusiness::Match(bool& result) {
    SmBiosHelper* smbios = SmBiosHelper::GetInstance();
    DeviceConsumerType type = CONSUMER_TYPE_UNKNOWN;
    if (!smbios || !smbios->GetComsumerType(type))
        return 1;
    const char* text = "Unconcerned";
    switch (static_cast<int>(type)) {
    case 3:
        text = "LB;";
        break;
    case 4:
        text = "SMB_ONLINE;";
        break;
    case 5:
        text = "SMB_OFFLINE;";
        break;
    default:
        break;
    }
    return CompareMachineText(dataType_, text, data_, oper_, result);
}

int RuleProductName::Init(const std::string& dataType, const std::string& oper, const std::string& data) {
    dataType_ = dataType;
    oper_ = oper;
    data_ = data;
    std::string name;
    if (MachineType::GetInstance().GetProductName(name) != 0 || name.empty())
        return 1;
    value_ = name + ";";
    return 0;
}

int RuleProductName::Match(bool& result) {
    return CompareMachineText(dataType_, value_, data_, oper_, result);
}

int RuleProductSecSku::Init(const std::string& dataType, const std::string& oper, const std::string& data) {
    dataType_ = dataType;
    oper_ = oper;
    data_ = data;
    SmBiosHelper* smbios = SmBiosHelper::GetInstance();
    std::string sku = smbios ? smbios->GetSecSkuA() : std::string();
    if (sku.empty())
        return 1;
    value_ = sku + ";";
    return 0;
}

int RuleKvaSoftShelf::Init(const std::string& dataType, const std::string& oper, const std::string& data) {
    dataType_ = dataType;
    oper_ = Normalise(oper);
    data_ = data;
    return 0;
}

int RuleKvaSoftShelf::Match(bool& result) {
    std::vector<std::string> items;
    DE::SplitString(data_, ";", items);
    bool offered = false;
    if (dataType_ == "IsSupportPlugin") {
        if (items.empty())
            return 2;
        offered = KVASoftShelf::GetInstance()->IsSupportPlugin(items[0]);
    } else if (dataType_ == "IsSupportProperty") {
        if (items.size() < 2)
            return 2;
        offered = KVASoftShelf::GetInstance()->IsSupportProperty(items[0], items[1]);
    } else {
        return 1;
    }
    result = oper_ == "in" ? offered : !offered;
    return 0;
}

int RuleDistributeChannel::Init(const std::string& dataType, const std::string& oper,
                                const std::string& data) {
    dataType_ = dataType;
    oper_ = Normalise(oper);
    data_ = Normalise(data);
    Channels();
    return 0;
}

int RuleDistributeChannel::Match(bool& result) {
    const ChannelFlags& flags = Channels();
    bool member = (data_.find("it;") != std::string::npos && flags.it) ||
                  (data_.find("shope;") != std::string::npos && flags.shop) ||
                  (data_.find("whitelogo;") != std::string::npos && flags.whiteLogo);
    if (oper_ == "in")
        result = member;
    else if (oper_ == "notin")
        result = !member;
    else
        return 2;
    return 0;
}

std::shared_ptr<RuleInterface> CreateRule(const std::string& ruleClass) {
    std::string name = Normalise(ruleClass);
    if (name == "tobusiness")
        return std::make_shared<RuleToBusiness>();
    if (name == "kvasoftshelf")
        return std::make_shared<RuleKvaSoftShelf>();
    if (name == "productname")
        return std::make_shared<RuleProductName>();
    if (name == "productsecsku")
        return std::make_shared<RuleProductSecSku>();
    if (name == "distributechannel")
        return std::make_shared<RuleDistributeChannel>();
    return nullptr;
}

std::shared_ptr<DataInterface> CreateData(const std::string& dataType) {
    std::string name = Normalise(dataType);
    if (name == "string" || name == "string:list")
        return std::make_shared<DataString>();
    return nullptr;
}

} // namespace ProductAdapt
