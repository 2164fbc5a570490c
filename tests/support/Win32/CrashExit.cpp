// Under Wine a program that crashes exits with status 5 or 0 at random, and CTest takes a 0 for a pass. Every
// Windows test program links this file: an exception that nothing handles (an access violation, a stack
// overflow, on any thread) is named on stderr and ends the program with CrashExitCode.
#include <windows.h>

namespace {

constexpr UINT CrashExitCode = 70;

// Formats without the C runtime, whose locks the crashed thread may hold, and with little stack, which a stack
// overflow leaves.
void WriteHex(char*& out, unsigned long long value)
{
    *out++ = '0';
    *out++ = 'x';
    for (int shift = 60; shift >= 0; shift -= 4)
        *out++ = "0123456789abcdef"[(value >> shift) & 0xf];
}

void Append(char*& out, const char* text)
{
    while (*text)
        *out++ = *text++;
}

LONG WINAPI ExitOnCrash(EXCEPTION_POINTERS* exception)
{
    char text[96];
    char* out = text;
    Append(out, "Unhandled exception ");
    WriteHex(out, exception->ExceptionRecord->ExceptionCode);
    Append(out, " at ");
    WriteHex(out, reinterpret_cast<unsigned long long>(exception->ExceptionRecord->ExceptionAddress));
    Append(out, "\n");
    DWORD written;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(out - text), &written, nullptr);
    TerminateProcess(GetCurrentProcess(), CrashExitCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

// Installed before every other static initializer runs (101 is the first priority a program may use).
[[gnu::constructor(101)]] void InstallExitOnCrash()
{
    SetUnhandledExceptionFilter(ExitOnCrash);
}

} // namespace
