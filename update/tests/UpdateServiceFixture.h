// An update service on the test server: the version check at its check path, and per package the
// file list and change log under the package's base path. The package's files are also reachable
// through a second host name of the same server, which serves as the reserve host.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "SkywardTestSupport.h"
#include "https_test_server.h"

namespace skyward_test {

class UpdateService {
  public:
    // "https://update.localhost:port": the host the configuration names.
    std::string Host() const { return server_.Origin("update.localhost"); }
    // A bare host for "reserveUrl": another name of the same server.
    std::string ReserveHost() const { return "download.localhost:" + std::to_string(server_.Port()); }

    // A package the check answers with; its files lie under basePath ("/pkg/42/"), its url names baseUrl
    // (the service's own host by default).
    struct Offer {
        int componentId = 0;
        std::string basePath;
        std::string fileList;
        std::string changeLog;
        std::string baseUrl; // empty: Host() + basePath
        std::string versionType = "1";
    };
    void Serve(const std::vector<Offer>& offers) {
        nlohmann::json reply = {{"status", "0"}, {"components", nlohmann::json::array()}};
        for (const Offer& o : offers) {
            reply["components"].push_back({{"name", "package " + std::to_string(o.componentId)},
                                           {"version", "2.0.0"},
                                           {"versionID", "v" + std::to_string(o.componentId)},
                                           {"versionType", o.versionType},
                                           {"createTime", "2026-12-01 10:00:00"},
                                           {"description", "fixes"},
                                           {"url", o.baseUrl.empty() ? Host() + o.basePath : o.baseUrl},
                                           {"reserveUrl", ReserveHost()},
                                           {"size", "4096"},
                                           {"componentID", o.componentId}});
            server_.Script(o.basePath + "full/filelist.xml",
                           platform::testing::ScriptedReply::Ok(o.fileList));
            server_.Script(o.basePath + "full/changelog.xml",
                           platform::testing::ScriptedReply::Ok(o.changeLog));
        }
        server_.Script(kCheckPath, platform::testing::ScriptedReply::Ok(reply.dump()));
    }

    platform::testing::TestHttpServer& Server() { return server_; }

  private:
    platform::testing::TestHttpServer server_;
};

} // namespace skyward_test
