#include "MachineTypeLink.h"

#include <concepts>

#include "MachineType.h"

namespace ProductAdapt::detail {
namespace {

// The machine type grows its questions one by one; a question it does not offer yet gets the answer
// of a model that is not identified.
template <class T> int ProductNameOf(const T& type, std::string& name) {
    if constexpr (requires {
                      { type.GetProductName(name) } -> std::convertible_to<int>;
                  }) {
        return type.GetProductName(name);
    } else {
        name.clear();
        return kMachineTypeNotLoaded;
    }
}

template <class T> int ProductIndexOf(const T& type) {
    if constexpr (requires { static_cast<int>(type.GetProductIndex()); })
        return static_cast<int>(type.GetProductIndex());
    else
        return kOtherProductIndex;
}

template <class T> bool NotSupportProductOf(const T& type) {
    if constexpr (requires {
                      { type.IsNotSupportProduct() } -> std::convertible_to<bool>;
                  })
        return type.IsNotSupportProduct();
    else
        return true;
}

template <class T> bool WiselineManufactorOf(const T& type) {
    if constexpr (requires {
                      { type.IsWiselineManufactor() } -> std::convertible_to<bool>;
                  })
        return type.IsWiselineManufactor();
    else
        return false;
}

template <class T> bool RetailComputerOf(const T& type) {
    if constexpr (requires {
                      { type.IsRetailComputer() } -> std::convertible_to<bool>;
                  })
        return type.IsRetailComputer();
    else
        return false;
}

// The record type the machine type fills with a model's promote parameters.
template <class Getter> struct PromoteRecordOf;
template <class C, class Key, class Record> struct PromoteRecordOf<int (C::*)(Key, Record&) const> {
    using type = Record;
};

template <class T> int PromoteTypeNameOf(const T& type, const std::string& key, std::string& typeName) {
    if constexpr (requires { &T::GetPromoteParamInfo; }) {
        typename PromoteRecordOf<decltype(&T::GetPromoteParamInfo)>::type info{};
        int result = type.GetPromoteParamInfo(key, info);
        if (result == 0)
            typeName = info.typeName;
        return result;
    } else {
        return kMachineTypeNotLoaded;
    }
}

} // namespace

int MachineProductName(std::string& name) {
    return ProductNameOf(MachineType::GetInstance(), name);
}

int MachineProductIndex() {
    return ProductIndexOf(MachineType::GetInstance());
}

bool MachineIsNotSupportProduct() {
    return NotSupportProductOf(MachineType::GetInstance());
}

bool MachineIsWiselineManufactor() {
    return WiselineManufactorOf(MachineType::GetInstance());
}

bool MachineIsRetailComputer() {
    return RetailComputerOf(MachineType::GetInstance());
}

int MachinePromoteTypeName(const std::string& key, std::string& typeName) {
    typeName.clear();
    return PromoteTypeNameOf(MachineType::GetInstance(), key, typeName);
}

} // namespace ProductAdapt::detail
