/* usbprint-probe [SECONDS]: waits up to SECONDS (default 10) for a present USB printer device
 * interface, prints its path and the device ID the driver answers, and ends with 0; 1 when none
 * came. The tests' set-up uses it to know that the test driver serves the emulated printer. */
#include <windows.h>
#include <setupapi.h>
#include <stdio.h>
#include <stdlib.h>

static const GUID kUsbPrintInterface = {0x28d78fad, 0x5a12, 0x11d1, {0xae, 0x5b, 0x00, 0x00, 0xf8, 0x03, 0xa8, 0xc2}};

static int Probe(void)
{
    HDEVINFO set = SetupDiGetClassDevsW(&kUsbPrintInterface, NULL, NULL, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVICE_INTERFACE_DATA data;
    DWORD index;
    int found = 0;

    if (set == INVALID_HANDLE_VALUE)
        return 0;
    for (index = 0;; ++index) {
        union {
            SP_DEVICE_INTERFACE_DETAIL_DATA_W detail;
            char bytes[2048];
        } u;
        char id[1024];
        DWORD returned = 0;
        HANDLE file;

        data.cbSize = sizeof data;
        if (!SetupDiEnumDeviceInterfaces(set, NULL, &kUsbPrintInterface, index, &data))
            break;
        u.detail.cbSize = sizeof u.detail;
        if (!SetupDiGetDeviceInterfaceDetailW(set, &data, &u.detail, sizeof u, NULL, NULL))
            continue;
        file = CreateFileW(u.detail.DevicePath, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
        if (file == INVALID_HANDLE_VALUE)
            continue;
        if (DeviceIoControl(file, 0x16000C, NULL, 0, id, sizeof id - 1, &returned, NULL)) {
            id[returned] = 0;
            printf("%ls\n%s\n", u.detail.DevicePath, id);
            found = 1;
        }
        CloseHandle(file);
        if (found)
            break;
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

int main(int argc, char **argv)
{
    int tenths = (argc > 1 ? atoi(argv[1]) : 10) * 10;
    for (; tenths >= 0; --tenths) {
        if (Probe())
            return 0;
        Sleep(100);
    }
    fprintf(stderr, "usbprint-probe: no USB printer device interface answered\n");
    return 1;
}
