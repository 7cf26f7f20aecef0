// The rules of the feature-switch file: each compares one fact of this machine (business consumer
// type, product name, secondary SKU, a soft-shelf plug-in, sales channel) with the rule's data.
#pragma once

#include <memory>
#include <string>

#include "Quillet_export.h"

namespace ProductAdapt {

// Objects are made by the factories and destroyed through their shared pointers.
class QUILLET_EXPORT RuleInterface {
  public:
    // 0 success.
    virtual int Init(const std::string& dataType, const std::string& oper, const std::string& data) = 0;
    // 0 success; result is written only then.
    virtual int Match(bool& result) = 0;

  protected:
    ~RuleInterface() = default;
};

class QUILLET_EXPORT DataInterface {
  public:
    virtual int Init(const std::string& value, const std::string& data, const std::string& oper) = 0;
    virtual int Match(bool& result) = 0;

  protected:
    ~DataInterface() = default;
};

// Compares texts: the machine text must occur in the data ("in") or must not ("notin").
class QUILLET_EXPORT DataString final : public DataInterface {
  public:
    int Init(const std::string& value, const std::string& data, const std::string& oper) override;
    int Match(bool& result) override;

  private:
    std::string value_;
    std::string data_;
    std::string oper_;
};

class QUILLET_EXPORT RuleToBusiness final : public RuleInterface {
  public:
    int Init(const std::string& dataType, const std::string& oper, const std::string& data) override;
    int Match(bool& result) override;

  protected:
    std::string dataType_;
    std::string oper_;
    std::string data_;
};

class QUILLET_EXPORT RuleProductName : public RuleInterface {
  public:
    virtual ~RuleProductName() = default; // RuleProductSecSku builds on it
    int Init(const std::string& dataType, const std::string& oper, const std::string& data) override;
    int Match(bool& result) override;

  protected:
    std::string dataType_;
    std::string oper_;
    std::string data_;
    std::string value_;
};

class QUILLET_EXPORT RuleProductSecSku final : public RuleProductName {
  public:
    int Init(const std::string& dataType, const std::string& oper, const std::string& data) override;
};

class QUILLET_EXPORT RuleKvaSoftShelf final : public RuleInterface {
  public:
    int Init(const std::string& dataType, const std::string& oper, const std::string& data) override;
    int Match(bool& result) override;

  private:
    std::string dataType_;
    std::string oper_;
    std::string data_;
};

class QUILLET_EXPORT RuleDistributeChannel final : public RuleInterface {
  public:
    int Init(const std::string& dataType, const std::string& oper, const std::string& data) override;
    int Match(bool& result) override;

  private:
    std::string dataType_;
    std::string oper_;
    std::string data_;
};

// By the normalised class keyword; empty for an unknown one.
QUILLET_EXPORT std::shared_ptr<RuleInterface> CreateRule(const std::string& ruleClass);
// By the normalised data type ("string", "string:list"); empty for an unknown one.
QUILLET_EXPORT std::shared_ptr<DataInterface> CreateData(const std::string& dataType);

} // namespace ProductAdapt
