#include "BigdataReportRouter.h"

#include "BigdataMapUtil.h"
#include "KVASoftShelf.h"
#include "ZoServerEventClassFactory.h"

namespace {
constexpr int32_t kZoViewOversea = 2;
constexpr int32_t kZoViewChina = 4;
} // namespace

void BigdataReportRouter::Init() {
    BigdataMapUtil::GetInstance().LoadBigdataMap();
    ZoBigdataDef::ZoServerEventClassFactory::GetInstance().Reload();
}

bool BigdataReportRouter::NeedReportZoView(const std::string& biId) {
    KVASoftShelf* shelf = KVASoftShelf::GetInstance();
    if (!shelf->IsSupportPlugin("BigData"))
        return false;
    int32_t flags = ZoBigdataDef::ZoServerEventClassFactory::GetInstance().GetEventInfo(biId).classFlags;
    bool china = shelf->IsSupportProperty("QRLoginGuide", "china");
    int32_t bit = china ? kZoViewChina : kZoViewOversea;
    return (flags & bit) != 0 && BigdataMapUtil::GetInstance().IsBIIdMaped(biId);
}

bool BigdataReportRouter::CanReportBI(const std::string& biId) {
    return BigdataMapUtil::GetInstance().IsBIEnable(biId);
}

bool BigdataReportRouter::CanReportZasdk(const std::string& biId) {
    return BigdataMapUtil::GetInstance().IsZasdkEnable(biId);
}

UploadChannel BigdataReportRouter::JudgeChinaUploadChannel(const std::string& biId) {
    BigdataMapUtil& map = BigdataMapUtil::GetInstance();
    UploadChannel channel;
    if (!map.IsBIIdMaped(biId)) {
        channel.bi = true;
        return channel;
    }
    channel.bi = map.IsBIEnable(biId);
    channel.zoView = true;
    return channel;
}

UploadChannel BigdataReportRouter::JudgeOverseaUploadChannel(const std::string& biId) {
    BigdataMapUtil& map = BigdataMapUtil::GetInstance();
    UploadChannel channel;
    if (!map.IsBIIdMaped(biId)) {
        channel.zasdk = true;
        return channel;
    }
    channel.zoView = true;
    channel.zasdk = map.IsZasdkEnable(biId);
    return channel;
}
