// A winscard.dll planted beside the unit tests: the loader must never take it.
#include <windows.h>
#include <winscard.h>

extern "C" __declspec(dllexport) LONG WINAPI SCardEstablishContext(DWORD, LPCVOID, LPCVOID, LPSCARDCONTEXT) {
    return 0x5EED;
}
