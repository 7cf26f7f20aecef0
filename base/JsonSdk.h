// One-call JSON helpers over nlohmann-json: validation, reading members by key and building JSON
// texts from string pairs. Stateless. No exception leaves an operation: peers' control messages pass
// through here, and a text of the wrong shape is refused like an invalid one.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Bedrock_export.h"

class BEDROCK_EXPORT JsonSdk {
  public:
    JsonSdk() = default;
    ~JsonSdk() = default;

    bool IsJsonValid(const std::string& json);
    bool IsContainJsonKey(const std::string& json, const std::string& key);
    bool IsJsonValueArrayType(const std::string& json, const std::string& key);

    bool GetJsonStringValueByKey(const std::string& json, const std::string& key, std::string& out);
    bool GetJsonIntValueByKey(const std::string& json, const std::string& key, int& out);
    bool GetJsonArraySizeByKey(const std::string& json, const std::string& key, int& out);
    bool GetJsonArrayStringValueByKey(const std::string& json, const std::string& arrayKey,
                                      const std::string& memberKey, std::string& out, int index);
    bool GetJsonArrayIntValueByKey(const std::string& json, const std::string& arrayKey,
                                   const std::string& memberKey, int& out, int index);
    bool GetJsonArrayBoolValueByKey(const std::string& json, const std::string& arrayKey,
                                    const std::string& memberKey, bool& out, int index);
    bool GetJsonIntArrayByKey(const std::string& json, const std::string& key, std::vector<int>& out);
    bool GetJsonStringArrayByKey(const std::string& json, const std::string& key,
                                 std::vector<std::string>& out);
    bool GetJsonIntArrayWithChildNodePriority(const std::string& json, const std::string& key,
                                              std::vector<long long>& out);
    bool JsonToVecString(std::vector<std::pair<std::string, std::string>>& out, const std::string& json);

    std::string VectorToJson(const std::vector<std::pair<std::string, std::string>>& pairs);
    void AddStringPairsToJsonString(std::string& json, const std::pair<std::string, std::string>& pair);
    void AddStringVectorToJsonString(std::string& json,
                                     const std::vector<std::pair<std::string, std::string>>& pairs);
    void AddIntPairsToJsonString(std::string& json, const std::string& key, int value);
    void AddArrayVectorToJsonString(std::string& json,
                                    const std::vector<std::vector<std::pair<std::string, std::string>>>& rows,
                                    const std::string& key);
};
