/* Prints the target of each shortcut named on the command line, read back
   through the shell's link object, one line each. */
#define COBJMACROS
#include <windows.h>
#include <objbase.h>
#include <shobjidl.h>
#include <stdio.h>

int wmain(int argc, wchar_t** argv) {
    if (FAILED(CoInitializeEx(NULL, COINIT_APARTMENTTHREADED))) return 2;
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        IShellLinkW* link = NULL;
        IPersistFile* file = NULL;
        wchar_t target[MAX_PATH] = L"";
        if (FAILED(CoCreateInstance(&CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, &IID_IShellLinkW, (void**)&link)) ||
            FAILED(IShellLinkW_QueryInterface(link, &IID_IPersistFile, (void**)&file)) ||
            FAILED(IPersistFile_Load(file, argv[i], STGM_READ)) ||
            FAILED(IShellLinkW_GetPath(link, target, MAX_PATH, NULL, 0))) {
            status = 1;
            wprintf(L"unreadable\n");
        } else {
            wprintf(L"%ls\n", target);
        }
        if (file) IPersistFile_Release(file);
        if (link) IShellLinkW_Release(link);
    }
    CoUninitialize();
    return status;
}
