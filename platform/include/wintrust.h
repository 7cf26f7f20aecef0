// The trust provider (WinVerifyTrust) and its helpers for reading the verified signer. A file's
// signature verifies when its CMS signature covers the file's bytes as they are now and the signer's
// certificate chains to a root the machine trusts (<machine>/trust/roots.pem).
#pragma once

#include "minwindef.h"
#include "wincrypt.h"

#define WINTRUST_ACTION_GENERIC_VERIFY_V2                                                                    \
    {                                                                                                        \
        0x00aac56b, 0xcd44, 0x11d0, {                                                                        \
            0x8c, 0xc2, 0x00, 0xc0, 0x4f, 0xc2, 0x95, 0xee                                                   \
        }                                                                                                    \
    }

#define WTD_UI_ALL 1
#define WTD_UI_NONE 2
#define WTD_REVOKE_NONE 0x00000000
#define WTD_REVOKE_WHOLECHAIN 0x00000001
#define WTD_CHOICE_FILE 1
#define WTD_STATEACTION_IGNORE 0x00000000
#define WTD_STATEACTION_VERIFY 0x00000001
#define WTD_STATEACTION_CLOSE 0x00000002
#define WTD_CACHE_ONLY_URL_RETRIEVAL 0x00001000
#define WTD_REVOCATION_CHECK_NONE 0x00000010

typedef struct WINTRUST_FILE_INFO_ {
    DWORD cbStruct;
    LPCWSTR pcwszFilePath;
    HANDLE hFile;
    GUID* pgKnownSubject;
} WINTRUST_FILE_INFO, *PWINTRUST_FILE_INFO;

typedef struct _WINTRUST_DATA {
    DWORD cbStruct;
    LPVOID pPolicyCallbackData;
    LPVOID pSIPClientData;
    DWORD dwUIChoice;
    DWORD fdwRevocationChecks;
    DWORD dwUnionChoice;
    union {
        struct WINTRUST_FILE_INFO_* pFile;
        void* pOther;
    };
    DWORD dwStateAction;
    HANDLE hWVTStateData;
    WCHAR* pwszURLReference;
    DWORD dwProvFlags;
    DWORD dwUIContext;
    void* pSignatureSettings;
} WINTRUST_DATA, *PWINTRUST_DATA;

typedef struct _CRYPT_PROVIDER_CERT {
    DWORD cbStruct;
    PCCERT_CONTEXT pCert;
    BOOL fCommercial;
    BOOL fTrustedRoot;
    BOOL fSelfSigned;
    BOOL fTestCert;
    DWORD dwRevokedReason;
    DWORD dwConfidence;
    DWORD dwError;
} CRYPT_PROVIDER_CERT, *PCRYPT_PROVIDER_CERT;

typedef struct _CRYPT_PROVIDER_SGNR {
    DWORD cbStruct;
    FILETIME sftVerifyAsOf;
    DWORD csCertChain;
    CRYPT_PROVIDER_CERT* pasCertChain;
    DWORD dwSignerType;
    CMSG_SIGNER_INFO* psSigner;
    DWORD dwError;
} CRYPT_PROVIDER_SGNR, *PCRYPT_PROVIDER_SGNR;

typedef struct _CRYPT_PROVIDER_DATA {
    DWORD cbStruct;
    WINTRUST_DATA* pWintrustData;
    DWORD dwError;
    DWORD csSigners;
    CRYPT_PROVIDER_SGNR* pasSigners;
} CRYPT_PROVIDER_DATA, *PCRYPT_PROVIDER_DATA;

extern "C" {
// 0 when the file's signature verifies; TRUST_E_NOSIGNATURE (no signature), TRUST_E_BAD_DIGEST (the
// file changed or the signature is broken), CERT_E_UNTRUSTEDROOT (the signer chains to no trusted
// root), TRUST_E_ACTION_UNKNOWN, TRUST_E_SUBJECT_FORM_UNKNOWN. With WTD_STATEACTION_VERIFY the state
// (hWVTStateData) is kept, also after a failure, until WTD_STATEACTION_CLOSE.
WINBASEAPI LONG WINAPI WinVerifyTrust(HWND hwnd, GUID* pgActionID, LPVOID pWVTData);
WINBASEAPI CRYPT_PROVIDER_DATA* WINAPI WTHelperProvDataFromStateData(HANDLE hStateData);
WINBASEAPI CRYPT_PROVIDER_SGNR* WINAPI WTHelperGetProvSignerFromChain(CRYPT_PROVIDER_DATA* pProvData,
                                                                      DWORD idxSigner, BOOL fCounterSigner,
                                                                      DWORD idxCounterSigner);
WINBASEAPI CRYPT_PROVIDER_CERT* WINAPI WTHelperGetProvCertFromChain(CRYPT_PROVIDER_SGNR* pSgnr,
                                                                    DWORD idxCert);
}
