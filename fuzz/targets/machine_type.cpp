// The enciphered model list, config\product_adapter\MachineTypeList.dat (Quillet's MachineType): the
// input's first byte chooses whether the rest is the list's plaintext, enciphered here as the product
// ships it, or the raw file; the machine type is loaded again from it. Whatever the file holds, the
// load answers a documented status; a product name is given only with status 0 and is never empty;
// the model name is the firmware's, upper-cased; a promote record is all zero and empty while the
// model is not identified; the product index is one of the table's.
#include <filesystem>
#include <string>

#include "FuzzSealed.h"
#include "FuzzSupport.h"
#include "MachineType.h"

using namespace ProductAdapt;

namespace {

constexpr const char* NAME = "machine_type";
constexpr const wchar_t* LIST =
    L"C:\\Program Files\\Quarion\\Relocra\\config\\product_adapter\\MachineTypeList.dat";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::EnsureMachine();
    if (size < 1)
        return 0;
    static const std::filesystem::path file = fuzz::Map(LIST);
    fuzz::WriteSealedOrRaw(file, data, size);

    MachineType& type = const_cast<MachineType&>(MachineType::GetInstance());
    type.Reset();
    std::string product;
    int status = type.GetProductName(product);
    fuzz::Check(status <= 0 && status >= -9, NAME, "a load status outside the documented ones");
    fuzz::Check((status == 0) == !product.empty(), NAME, "a product name without status 0, or an empty one");

    std::string model;
    if (type.GetModelName(model) == 0) {
        for (char c : model)
            fuzz::Check(!(c >= 'a' && c <= 'z'), NAME, "a model name not upper-cased");
    }
    PromoteParamInfo info;
    info.type = 7;
    int promote = type.GetPromoteParamInfo("qrshare", info);
    bool isAuric = false;
    if (type.GetProductType(isAuric) != 0) {
        fuzz::Check(promote != 0 && info.type == 0 && info.subtype == 0 && info.nfc == 0 &&
                        info.nearbyPairRssi == 0 && info.typeName.empty() && info.subtypeName.empty(),
                    NAME, "a promote record while the model is not identified");
    }
    fuzz::Check(type.GetProductIndex() >= PRODUCT_ALDER && type.GetProductIndex() <= PRODUCT_OTHER, NAME,
                "a product index outside the table");
    type.IsNotSupportProduct();
    type.IsWiselineComputer();
    return 0;
}
