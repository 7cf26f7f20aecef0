/* The traditional zip password cipher from minizip's own crypt.h; the distribution's minizip library
   is built without it, so extraction of password-protected entries decodes the raw entry here. */
#include <zlib.h>

#include <minizip/crypt.h>

#include "ZipTraditionalCrypt.h"

void ZipTradInit(unsigned long keys[3], const char* password, const unsigned long* crcTable) {
    init_keys(password, keys, crcTable);
}

void ZipTradDecode(unsigned long keys[3], const unsigned long* table, unsigned char* data,
                   unsigned long length) {
    for (unsigned long i = 0; i < length; ++i) {
        int c = data[i];
        zdecode(keys, table, c);
        data[i] = (unsigned char)c;
    }
}
