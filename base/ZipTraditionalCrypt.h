/* Internal: the traditional zip password cipher (decoding side). */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* crcTable: zlib's CRC-32 table widened to unsigned long, as crypt.h reads it. */
void ZipTradInit(unsigned long keys[3], const char* password, const unsigned long* crcTable);
void ZipTradDecode(unsigned long keys[3], const unsigned long* crcTable, unsigned char* data,
                   unsigned long length);

#ifdef __cplusplus
}
#endif
