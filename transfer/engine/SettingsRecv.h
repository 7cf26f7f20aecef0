// The file channel's receive as the settings library takes it: the library's length is unsigned long
// long, the channel's uint64_t, and the two are different types where long is 64 bits wide.
#pragma once

#include <cstdint>

namespace cargoline {

template <int (*Recv)(uint16_t type, char** data, uint64_t& len)>
int RecvForSettings(unsigned short type, char** data, unsigned long long& len) {
    uint64_t got = 0;
    int result = Recv(type, data, got);
    len = got;
    return result;
}

} // namespace cargoline
