#include "ZipMappedIo.h"

#include <cstdio>

#include "DEConversions.h"
#include "DEString.h"
#include "crt_wide.h"

namespace zip_mapped_io {

namespace {

voidpf ZCALLBACK Open(voidpf, const void* filename, int mode) {
    if (filename == nullptr)
        return nullptr;
    const wchar_t* how = nullptr;
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ)
        how = L"rb";
    else if (mode & ZLIB_FILEFUNC_MODE_EXISTING)
        how = L"r+b";
    else if (mode & ZLIB_FILEFUNC_MODE_CREATE)
        how = L"wb";
    return how ? _wfopen(DE::AnsiToWString(static_cast<const char*>(filename)).c_str(), how) : nullptr;
}

uLong ZCALLBACK Read(voidpf, voidpf stream, void* buf, uLong size) {
    return static_cast<uLong>(std::fread(buf, 1, size, static_cast<FILE*>(stream)));
}

uLong ZCALLBACK Write(voidpf, voidpf stream, const void* buf, uLong size) {
    return static_cast<uLong>(std::fwrite(buf, 1, size, static_cast<FILE*>(stream)));
}

ZPOS64_T ZCALLBACK Tell(voidpf, voidpf stream) {
    return static_cast<ZPOS64_T>(ftello(static_cast<FILE*>(stream)));
}

long ZCALLBACK Seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    int whence = origin == ZLIB_FILEFUNC_SEEK_CUR   ? SEEK_CUR
                 : origin == ZLIB_FILEFUNC_SEEK_END ? SEEK_END
                                                    : SEEK_SET;
    return fseeko(static_cast<FILE*>(stream), static_cast<off_t>(offset), whence) == 0 ? 0 : -1;
}

int ZCALLBACK Close(voidpf, voidpf stream) {
    return std::fclose(static_cast<FILE*>(stream));
}

int ZCALLBACK Error(voidpf, voidpf stream) {
    return std::ferror(static_cast<FILE*>(stream));
}

} // namespace

zlib_filefunc64_def* Functions() {
    static zlib_filefunc64_def functions{Open, Read, Write, Tell, Seek, Close, Error, nullptr};
    return &functions;
}

} // namespace zip_mapped_io
