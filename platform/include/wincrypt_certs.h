// CryptoAPI's certificates and signed messages: the signature of a file opened as a message and a
// certificate store (CryptQueryObject), the signer's information (CryptMsgGetParam), finding the
// signer's certificate (CertFindCertificateInStore) and its names (CertGetNameStringW). A file's
// signature is a detached CMS signature over its bytes, kept in the machine's signature folder (see
// platform/signatures.h); it stands for the signature Windows finds embedded in the file.
#pragma once

#include "minwindef.h"

typedef void* HCERTSTORE;
typedef void* HCRYPTMSG;

typedef CRYPT_INTEGER_BLOB CERT_NAME_BLOB, *PCERT_NAME_BLOB;
typedef CRYPT_INTEGER_BLOB CRYPT_OBJID_BLOB;
typedef CRYPT_INTEGER_BLOB CRYPT_HASH_BLOB;
typedef CRYPT_INTEGER_BLOB CRYPT_DER_BLOB;

typedef struct _CRYPT_BIT_BLOB {
    DWORD cbData;
    BYTE* pbData;
    DWORD cUnusedBits;
} CRYPT_BIT_BLOB;

typedef struct _CRYPT_ALGORITHM_IDENTIFIER {
    LPSTR pszObjId;
    CRYPT_OBJID_BLOB Parameters;
} CRYPT_ALGORITHM_IDENTIFIER;

typedef struct _CERT_PUBLIC_KEY_INFO {
    CRYPT_ALGORITHM_IDENTIFIER Algorithm;
    CRYPT_BIT_BLOB PublicKey;
} CERT_PUBLIC_KEY_INFO;

typedef struct _CERT_EXTENSION {
    LPSTR pszObjId;
    BOOL fCritical;
    CRYPT_OBJID_BLOB Value;
} CERT_EXTENSION, *PCERT_EXTENSION;

// Serial numbers are little-endian, as CryptoAPI keeps them; names are their DER encoding.
typedef struct _CERT_INFO {
    DWORD dwVersion;
    CRYPT_INTEGER_BLOB SerialNumber;
    CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
    CERT_NAME_BLOB Issuer;
    FILETIME NotBefore;
    FILETIME NotAfter;
    CERT_NAME_BLOB Subject;
    CERT_PUBLIC_KEY_INFO SubjectPublicKeyInfo;
    CRYPT_BIT_BLOB IssuerUniqueId;
    CRYPT_BIT_BLOB SubjectUniqueId;
    DWORD cExtension;
    PCERT_EXTENSION rgExtension;
} CERT_INFO, *PCERT_INFO;

typedef struct _CERT_CONTEXT {
    DWORD dwCertEncodingType;
    BYTE* pbCertEncoded;
    DWORD cbCertEncoded;
    PCERT_INFO pCertInfo;
    HCERTSTORE hCertStore;
} CERT_CONTEXT, *PCERT_CONTEXT;
typedef const CERT_CONTEXT* PCCERT_CONTEXT;

typedef struct _CRYPT_ATTRIBUTES {
    DWORD cAttr;
    void* rgAttr;
} CRYPT_ATTRIBUTES;

typedef struct _CMSG_SIGNER_INFO {
    DWORD dwVersion;
    CERT_NAME_BLOB Issuer;
    CRYPT_INTEGER_BLOB SerialNumber;
    CRYPT_ALGORITHM_IDENTIFIER HashAlgorithm;
    CRYPT_ALGORITHM_IDENTIFIER HashEncryptionAlgorithm;
    CRYPT_DATA_BLOB EncryptedHash;
    CRYPT_ATTRIBUTES AuthAttrs;
    CRYPT_ATTRIBUTES UnauthAttrs;
} CMSG_SIGNER_INFO, *PCMSG_SIGNER_INFO;

#define X509_ASN_ENCODING 0x00000001
#define PKCS_7_ASN_ENCODING 0x00010000

#define CERT_QUERY_OBJECT_FILE 0x00000001
#define CERT_QUERY_CONTENT_PKCS7_SIGNED_EMBED 10
#define CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED (1 << CERT_QUERY_CONTENT_PKCS7_SIGNED_EMBED)
#define CERT_QUERY_FORMAT_BINARY 1
#define CERT_QUERY_FORMAT_FLAG_BINARY (1 << CERT_QUERY_FORMAT_BINARY)

#define CMSG_SIGNER_COUNT_PARAM 5
#define CMSG_SIGNER_INFO_PARAM 6

#define CERT_COMPARE_SHIFT 16
#define CERT_INFO_SUBJECT_FLAG 7
#define CERT_COMPARE_SUBJECT_CERT 11
#define CERT_FIND_SUBJECT_CERT (CERT_COMPARE_SUBJECT_CERT << CERT_COMPARE_SHIFT)

#define CERT_NAME_RDN_TYPE 2
#define CERT_NAME_ATTR_TYPE 3
#define CERT_NAME_SIMPLE_DISPLAY_TYPE 4
#define CERT_NAME_FRIENDLY_DISPLAY_TYPE 5
#define CERT_NAME_ISSUER_FLAG 0x1
// The string form of an RDN-type name (a DWORD that pvTypePara points at). In the X.500 form a value
// holding a separator, quote or surrounding blank is quoted, its quotes doubled, as CertNameToStr does.
#define CERT_SIMPLE_NAME_STR 1
#define CERT_OID_NAME_STR 2
#define CERT_X500_NAME_STR 3

extern "C" {
// CERT_QUERY_OBJECT_FILE with pvObject the file's wide path; only the signed-embed content in binary
// form. CRYPT_E_NO_MATCH for a file without a signature.
WINBASEAPI BOOL WINAPI CryptQueryObject(DWORD dwObjectType, const void* pvObject,
                                        DWORD dwExpectedContentTypeFlags, DWORD dwExpectedFormatTypeFlags,
                                        DWORD dwFlags, DWORD* pdwMsgAndCertEncodingType,
                                        DWORD* pdwContentType, DWORD* pdwFormatType, HCERTSTORE* phCertStore,
                                        HCRYPTMSG* phMsg, const void** ppvContext);
// CMSG_SIGNER_COUNT_PARAM and CMSG_SIGNER_INFO_PARAM (one block: the record and the data it points at),
// with the size protocol (ERROR_MORE_DATA).
WINBASEAPI BOOL WINAPI CryptMsgGetParam(HCRYPTMSG hCryptMsg, DWORD dwParamType, DWORD dwIndex, void* pvData,
                                        DWORD* pcbData);
WINBASEAPI BOOL WINAPI CryptMsgClose(HCRYPTMSG hCryptMsg);
// CERT_FIND_SUBJECT_CERT (issuer and serial number of a CERT_INFO) only.
WINBASEAPI PCCERT_CONTEXT WINAPI CertFindCertificateInStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType,
                                                            DWORD dwFindFlags, DWORD dwFindType,
                                                            const void* pvFindPara,
                                                            PCCERT_CONTEXT pPrevCertContext);
WINBASEAPI BOOL WINAPI CertFreeCertificateContext(PCCERT_CONTEXT pCertContext);
WINBASEAPI BOOL WINAPI CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags);
// The simple display name (the common name, else the organisation's) or the whole subject in RDN form
// ("C=CN, O=..., CN=..."); the character count with the terminating NUL, 1 (an empty text) when the
// name is missing.
WINBASEAPI DWORD WINAPI CertGetNameStringW(PCCERT_CONTEXT pCertContext, DWORD dwType, DWORD dwFlags,
                                           void* pvTypePara, LPWSTR pszNameString, DWORD cchNameString);
}
