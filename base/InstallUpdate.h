// Applies an unpacked update to an installation as "updatelist.xml" in the update's folder says:
// files to install and XML text edits, each filtered by version, machine type, CVersion, OS and module.
#pragma once

#include <string>
#include <vector>

#include "Bedrock_export.h"

struct UpdateFileEntry {
    std::string Version;
    std::string MachineType;
    std::string CVersion;
    std::string OS;
    std::string RemoteFileName;
    std::string DestFileName;
    std::string IsRename;
};

struct UpdateTextEntry {
    std::string Version;
    std::string MachineType;
    std::string CVersion;
    std::string OS;
    std::string DestFileName;
    std::string Type;
    std::string Search;
    std::string Judge;
    std::string Modify;
};

class BEDROCK_EXPORT InstallUpdate {
  public:
    InstallUpdate(const std::string& sourceFolder, const std::string& targetFolder);

    // The distinct non-empty ModuleID values of the list, sorted and joined with ","; empty when a
    // ModuleID holds a comma, which the joined list could not keep whole.
    std::string GetModulesFromUpdateListXml(const std::string& path);
    void InstallFile(const std::string& version, const std::string& machineType, const std::string& cVersion,
                     const std::string& os, const std::string& module);

  private:
    void GetFileList(const std::string& module, std::vector<UpdateFileEntry>& entries);
    void GetTextList(const std::string& module, std::vector<UpdateTextEntry>& entries);

    std::string sourceFolder_;
    std::string targetFolder_;
};
