// DE::OSVersion: the operating system's version and display name, probed once at construction.
#pragma once

#include <string>

#include "Bedrock_export.h"

namespace DE {

class BEDROCK_EXPORT OSVersion {
  public:
    enum Platform { Unknown = 0 };

    OSVersion();

    int Major() const { return major_; }
    int Minor() const { return minor_; }
    int Build() const { return build_; }
    int ServicePackMajor() const { return servicePackMajor_; }
    int ServicePackMinor() const { return servicePackMinor_; }
    std::wstring Name() const { return name_; }
    Platform PlatformGet() const { return platform_; }

    bool Check(int major) const;
    bool Check(int major, int minor) const;
    bool Check(int major, int minor, int servicePackMajor) const;

  private:
    int build_ = 0;
    int major_ = 0;
    int minor_ = 0;
    std::wstring name_;
    Platform platform_ = Unknown;
    int servicePackMajor_ = 0;
    int servicePackMinor_ = 0;
};

} // namespace DE
