// WinHTTP's proxy functions: the current user's Internet settings and automatic proxy discovery.
// The settings are the values of HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings
// (so an impersonating thread reads the impersonated user's): "ProxyEnable" (DWORD, non-zero turns the
// manual proxy on), "ProxyServer", "ProxyOverride", "AutoConfigURL" and "AutoDetect" (DWORD).
// Automatic discovery runs no script: the machine's facts give the answer each script, or the
// auto-detection, would give: "proxyScripts" (an object from script URL to answer) and
// "proxyAutoDetect" (an answer). An answer is "DIRECT", "PROXY host:port[; PROXY host:port...]" or a
// WinHTTP error number; a script without an answer cannot be downloaded and auto-detection without one
// finds nothing. Strings the functions return are freed with GlobalFree.
#pragma once

#include "minwindef.h"
#include "winbase_localmem.h"

typedef LPVOID HINTERNET;
typedef WORD INTERNET_PORT;

typedef struct {
    BOOL fAutoDetect;
    LPWSTR lpszAutoConfigUrl;
    LPWSTR lpszProxy;
    LPWSTR lpszProxyBypass;
} WINHTTP_CURRENT_USER_IE_PROXY_CONFIG;

typedef struct {
    DWORD dwFlags;
    DWORD dwAutoDetectFlags;
    LPCWSTR lpszAutoConfigUrl;
    LPVOID lpvReserved;
    DWORD dwReserved;
    BOOL fAutoLogonIfChallenged;
} WINHTTP_AUTOPROXY_OPTIONS;

typedef struct {
    DWORD dwAccessType;
    LPWSTR lpszProxy;
    LPWSTR lpszProxyBypass;
} WINHTTP_PROXY_INFO;

#define WINHTTP_ACCESS_TYPE_DEFAULT_PROXY 0
#define WINHTTP_ACCESS_TYPE_NO_PROXY 1
#define WINHTTP_ACCESS_TYPE_NAMED_PROXY 3
#define WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY 4
#define WINHTTP_NO_PROXY_NAME NULL
#define WINHTTP_NO_PROXY_BYPASS NULL
#define WINHTTP_FLAG_ASYNC 0x10000000

#define WINHTTP_AUTOPROXY_AUTO_DETECT 0x00000001
#define WINHTTP_AUTOPROXY_CONFIG_URL 0x00000002
#define WINHTTP_AUTO_DETECT_TYPE_DHCP 0x00000001
#define WINHTTP_AUTO_DETECT_TYPE_DNS_A 0x00000002

#define ERROR_WINHTTP_INTERNAL_ERROR 12004L
#define ERROR_WINHTTP_INVALID_URL 12005L
#define ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT 12166L
#define ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT 12167L
#define ERROR_WINHTTP_AUTODETECTION_FAILED 12180L

extern "C" {
WINBASEAPI BOOL WINAPI
WinHttpGetIEProxyConfigForCurrentUser(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG* pProxyConfig);
WINBASEAPI HINTERNET WINAPI WinHttpOpen(LPCWSTR pszAgentW, DWORD dwAccessType, LPCWSTR pszProxyW,
                                        LPCWSTR pszProxyBypassW, DWORD dwFlags);
WINBASEAPI BOOL WINAPI WinHttpGetProxyForUrl(HINTERNET hSession, LPCWSTR lpcwszUrl,
                                             WINHTTP_AUTOPROXY_OPTIONS* pAutoProxyOptions,
                                             WINHTTP_PROXY_INFO* pProxyInfo);
WINBASEAPI BOOL WINAPI WinHttpCloseHandle(HINTERNET hInternet);
}
