// QotaCfgMgr: the update client's own configuration, "config\qotacfg.xml" in the folder Skyward was
// installed into: the update service's host, the path of the version check and the number of
// components per query. Read once per process; the values never change afterwards, so any thread
// reads them without a lock.
#pragma once

#include <string>

#include "Skyward_export.h"

class SKYWARD_EXPORT QotaCfgMgr {
  public:
    static QotaCfgMgr* GetInstance();
    virtual ~QotaCfgMgr();

    std::string GetHostUrl() const;
    std::string GetCheckUrl() const;
    int GetQueryNums() const;

  private:
    friend class QotaCfgMgrTestAccess;
    QotaCfgMgr();
    QotaCfgMgr(const QotaCfgMgr&) = default;
    QotaCfgMgr& operator=(const QotaCfgMgr&) = default;

    void ReadConfigFile(const std::string& path);
    void ReadUrls(class QrXmlElement& root);

    std::string hostUrl_;
    std::string checkUrl_;
    int queryNums_ = 0;
};
