// The file-item lists that travel between the PCs (DE::SimpleFileItem::ReadItemListFromStream). A
// list may not have more items than its bytes allow, and a list read, written and read again must
// write out the same bytes.
#include <memory>
#include <string>
#include <vector>

#include "DEMemoryrStream.h"
#include "DESimpleFileItem.h"
#include "DEStreamWriter.h"
#include "FuzzSupport.h"

namespace {

constexpr const char* NAME = "item_list";

std::string ReadAndWrite(const std::string& bytes, size_t* count) {
    DE::MemoryrStream in(bytes.data(), static_cast<int>(bytes.size()));
    std::vector<DE::SimpleFileItem*> items;
    DE::SimpleFileItem::ReadItemListFromStream(items, in);
    std::vector<std::unique_ptr<DE::SimpleFileItem>> owned(items.begin(), items.end());
    fuzz::Check(in.Position() <= in.Size(), NAME, "the list read past the stream's end");
    // Each record is at least one byte of the stream.
    fuzz::Check(items.size() <= bytes.size(), NAME, "more items than bytes");
    if (count)
        *count = items.size();
    DE::MemoryrStream out;
    DE::StreamWriter writer(out);
    writer.WriteUInt32(static_cast<uint32_t>(items.size()));
    for (auto& item : owned)
        item->SaveToStream(out);
    return out.ToString();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::EnsureMachine();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    size_t firstCount = 0;
    size_t secondCount = 0;
    const std::string once = ReadAndWrite(bytes, &firstCount);
    const std::string twice = ReadAndWrite(once, &secondCount);
    fuzz::Check(firstCount == secondCount, NAME, "a written list read back with another count");
    fuzz::Check(once == twice, NAME, "items read, written and read again changed");
    return 0;
}
