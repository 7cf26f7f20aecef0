// Structured exceptions, the C runtime's failure hooks and the Windows facilities a crash handler uses
// around them: the unhandled-exception filter (over POSIX signals on an alternate stack), the
// invalid-parameter handler, the abort behaviour, the captured processor context, thread handles,
// procedure lookup and the token's session and privileges.
#pragma once

#include <csignal>

#include "minwindef.h"
#include "securitybaseapi.h"

#define EXCEPTION_MAXIMUM_PARAMETERS 15

#define EXCEPTION_ACCESS_VIOLATION 0xC0000005u
#define EXCEPTION_IN_PAGE_ERROR 0xC0000006u
#define EXCEPTION_ILLEGAL_INSTRUCTION 0xC000001Du
#define EXCEPTION_FLT_DIVIDE_BY_ZERO 0xC000008Eu
#define EXCEPTION_FLT_INVALID_OPERATION 0xC0000090u
#define EXCEPTION_FLT_OVERFLOW 0xC0000091u
#define EXCEPTION_FLT_UNDERFLOW 0xC0000093u
#define EXCEPTION_FLT_INEXACT_RESULT 0xC000008Fu
#define EXCEPTION_INT_DIVIDE_BY_ZERO 0xC0000094u
#define EXCEPTION_INT_OVERFLOW 0xC0000095u
#define EXCEPTION_STACK_OVERFLOW 0xC00000FDu

#define EXCEPTION_EXECUTE_HANDLER 1
#define EXCEPTION_CONTINUE_SEARCH 0
#define EXCEPTION_CONTINUE_EXECUTION (-1)

typedef struct _EXCEPTION_RECORD {
    DWORD ExceptionCode;
    DWORD ExceptionFlags;
    struct _EXCEPTION_RECORD* ExceptionRecord;
    PVOID ExceptionAddress;
    DWORD NumberParameters;
    ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
} EXCEPTION_RECORD, *PEXCEPTION_RECORD;

// The registers a handler sees: the instruction, stack and frame pointers, and the machine's own
// context record as the kernel delivered it (or as RtlCaptureContext took it).
typedef struct _CONTEXT {
    DWORD64 Rip;
    DWORD64 Rsp;
    DWORD64 Rbp;
    BYTE Machine[1024];
} CONTEXT, *PCONTEXT;

typedef struct _EXCEPTION_POINTERS {
    PEXCEPTION_RECORD ExceptionRecord;
    PCONTEXT ContextRecord;
} EXCEPTION_POINTERS, *PEXCEPTION_POINTERS;

typedef LONG (*PTOP_LEVEL_EXCEPTION_FILTER)(PEXCEPTION_POINTERS ExceptionInfo);
typedef PTOP_LEVEL_EXCEPTION_FILTER LPTOP_LEVEL_EXCEPTION_FILTER;

typedef void (*_invalid_parameter_handler)(const wchar_t* expression, const wchar_t* function,
                                           const wchar_t* file, unsigned int line, uintptr_t reserved);

#define _WRITE_ABORT_MSG 0x1
#define _CALL_REPORTFAULT 0x2

#define THREAD_ALL_ACCESS 0x001FFFFFu
#define SE_PRIVILEGE_ENABLED 0x00000002u
#define SE_DEBUG_NAME L"SeDebugPrivilege"
#define STARTF_FORCEOFFFEEDBACK 0x00000080u

typedef struct _LUID_AND_ATTRIBUTES {
    LUID Luid;
    DWORD Attributes;
} LUID_AND_ATTRIBUTES, *PLUID_AND_ATTRIBUTES;

typedef struct _TOKEN_PRIVILEGES {
    DWORD PrivilegeCount;
    LUID_AND_ATTRIBUTES Privileges[1];
} TOKEN_PRIVILEGES, *PTOKEN_PRIVILEGES;

typedef INT_PTR (*FARPROC)();

extern "C" {
// SIGSEGV, SIGBUS, SIGILL and SIGFPE become structured exceptions: the filter runs on an alternate
// signal stack (made for the installing thread and, lazily, for no other) with the Windows code and the
// faulting instruction's address. EXCEPTION_EXECUTE_HANDLER and EXCEPTION_CONTINUE_SEARCH end the
// process by the signal; EXCEPTION_CONTINUE_EXECUTION returns to the instruction. NULL removes the
// filter. Returns the previous filter.
WINBASEAPI LPTOP_LEVEL_EXCEPTION_FILTER WINAPI
SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER lpTopLevelExceptionFilter);
WINBASEAPI void WINAPI RtlCaptureContext(PCONTEXT ContextRecord);

// The C runtime's reaction to a bad argument: the installed handler, else the process ends with
// STATUS_INVALID_CRUNTIME_PARAMETER (0xC0000417). _invalid_parameter_noinfo is what the runtime's own
// checks call.
PLATFORM_EXPORT _invalid_parameter_handler _set_invalid_parameter_handler(_invalid_parameter_handler pNew);
PLATFORM_EXPORT _invalid_parameter_handler _get_invalid_parameter_handler(void);
PLATFORM_EXPORT void _invalid_parameter_noinfo(void);
PLATFORM_EXPORT unsigned int _set_abort_behavior(unsigned int flags, unsigned int mask);

// A handle of a thread of this process (the simulated thread object; dwThreadId as GetCurrentThreadId).
WINBASEAPI HANDLE WINAPI OpenThread(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwThreadId);
// Exports of the platform's system modules (ntdll.dll, kernel32.dll, ...) by name.
WINBASEAPI FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);

// TokenSessionId only: changing a token's session takes the TCB privilege, which a process running
// as SYSTEM holds (ERROR_PRIVILEGE_NOT_HELD otherwise).
WINBASEAPI BOOL WINAPI SetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                                           LPVOID TokenInformation, DWORD TokenInformationLength);
WINBASEAPI BOOL WINAPI LookupPrivilegeValueW(LPCWSTR lpSystemName, LPCWSTR lpName, PLUID lpLuid);
WINBASEAPI BOOL WINAPI AdjustTokenPrivileges(HANDLE TokenHandle, BOOL DisableAllPrivileges,
                                             PTOKEN_PRIVILEGES NewState, DWORD BufferLength,
                                             PTOKEN_PRIVILEGES PreviousState, PDWORD ReturnLength);
}

#ifndef ERROR_NOT_ALL_ASSIGNED
#define ERROR_NOT_ALL_ASSIGNED 1300L
#endif
#ifndef ERROR_NO_SUCH_PRIVILEGE
#define ERROR_NO_SUCH_PRIVILEGE 1313L
#endif
