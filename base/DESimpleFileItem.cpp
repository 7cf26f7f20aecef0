#include "DESimpleFileItem.h"

#include <memory>
#include <new>

#include "DEMemoryrStream.h"
#include "DEStreamDebugLine.h"
#include "DEStreamReader.h"
#include "DEStreamWriter.h"

namespace DE {

void BaseItem::Assign(BaseItem& other) {
    MemoryrStream record;
    other.SaveToStream(record);
    record.Seek(0, soFromBeginning);
    LoadFromStream(record);
}

void BaseItem::ClearItemList(std::vector<BaseItem*>& items) {
    for (BaseItem* item : items)
        delete item;
    items.clear();
}

SimpleFileItem::SimpleFileItem()
    : IsFile(0), Size(0), Attributes(0), ListStatus{0, 0}, CreationTime{}, LastAccessTime{}, LastWriteTime{},
      Descend(0) {}

void SimpleFileItem::SaveToStream(Stream& stream) {
    StreamWriter writer(stream);
    writer.WriteInt32(IsFile);
    writer.WriteWString(RootPath);
    writer.WriteWString(RelativePath);
    writer.WriteInt64(Size);
    writer.WriteUInt32(Attributes);
    writer.WriteInt32(ListStatus[0]);
    writer.WriteInt32(ListStatus[1]);
    writer.WriteFileTime(CreationTime);
    writer.WriteFileTime(LastAccessTime);
    writer.WriteFileTime(LastWriteTime);
    writer.WriteInt32(Descend);
}

void SimpleFileItem::LoadFromStream(Stream& stream) {
    StreamReader reader(stream);
    IsFile = reader.ReadInt32() != 0 ? 1 : 0;
    RootPath = reader.ReadWString();
    RelativePath = reader.ReadWString();
    Size = reader.ReadInt64();
    Attributes = reader.ReadUInt32();
    ListStatus[0] = reader.ReadInt32();
    ListStatus[1] = reader.ReadInt32();
    CreationTime = reader.ReadFileTime();
    LastAccessTime = reader.ReadFileTime();
    LastWriteTime = reader.ReadFileTime();
    Descend = reader.ReadInt32() != 0 ? 1 : 0;
}

std::wstring SimpleFileItem::FullPathName() const {
    return RootPath + RelativePath;
}

void SimpleFileItem::ReadItemListFromStream(std::vector<SimpleFileItem*>& items, Stream& stream) {
    uint32_t count = StreamReader(stream).ReadUInt32();
    try {
        for (uint32_t i = 0; i < count; ++i) {
            // A count beyond the data ends the list where the data ends; it never makes records of
            // nothing.
            LONGLONG position = stream.Position();
            LONGLONG size = stream.Size();
            if (position < 0 || size <= position) {
                streamdetail::DebugLine(L"read buffer error!", L"DE::Stream::ReadBuffer");
                return;
            }
            auto item = std::make_unique<SimpleFileItem>();
            item->LoadFromStream(stream);
            items.push_back(item.get());
            item.release();
        }
    } catch (const std::bad_alloc&) {
        // Out of memory: the list keeps the items read so far.
    }
}

} // namespace DE
