// The answers of ProductAdapt::MachineType that the feature, support and environment classes ask for.
// Each asks the machine type when it offers the question; a machine type that cannot tell the model
// yet answers as one that has not loaded it (status -2, no product name, index 17, no known model).
#pragma once

#include <string>

namespace ProductAdapt::detail {

constexpr int kMachineTypeNotLoaded = -2;
constexpr int kOtherProductIndex = 17;
constexpr int kDogwoodProductIndex = 4;

int MachineProductName(std::string& name);
int MachineProductIndex();
bool MachineIsNotSupportProduct();
bool MachineIsWiselineManufactor();
bool MachineIsRetailComputer();
// The type name of the promote parameter "key" (its "typename" text, UTF-8).
int MachinePromoteTypeName(const std::string& key, std::string& typeName);

} // namespace ProductAdapt::detail
