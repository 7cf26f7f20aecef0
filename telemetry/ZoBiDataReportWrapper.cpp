#include "ZoBiDataReportWrapper.h"

#include "BigdataMapUtil.h"
#include "ZoServerEventClassFactory.h"

ZoBiDataReportWrapper* ZoBiDataReportWrapper::GetInstance() {
    static ZoBiDataReportWrapper instance;
    return &instance;
}

void ZoBiDataReportWrapper::Init() {
    ZoBigdataDef::ZoServerEventClassFactory::GetInstance().Reload();
    BigdataMapUtil::GetInstance().LoadBigdataMap();
}
