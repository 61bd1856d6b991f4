// Under Wine: one 1x32 query (slot 56, request 0x6FF3) and GetStatus through QX70Controller.dll
// and qx70-usb-sim.exe, against the bare round trip of one pair of auto-reset events between two
// processes, all in the same run. Prints the median and the 90th percentile of each in
// microseconds. Run from build-win/bench: bench/controller_dll_bench.exe [ROUNDS]
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "controller/api/iqx70_controller.h"

namespace {

using Clock = std::chrono::steady_clock;

std::wstring BuildFolder()
{
    wchar_t self[MAX_PATH] = {};
    std::wstring path(self, ::GetModuleFileNameW(nullptr, self, MAX_PATH));
    path = path.substr(0, path.find_last_of(L"\\/"));
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

void Report(const char* what, std::vector<double> micros)
{
    std::sort(micros.begin(), micros.end());
    std::printf("%-34s median %8.1f us   p90 %8.1f us   (%zu rounds)\n", what, micros[micros.size() / 2],
                micros[micros.size() * 9 / 10], micros.size());
}

std::vector<double> Time(int rounds, const std::function<bool()>& once)
{
    std::vector<double> micros;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        if (!once())
            break;
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return micros;
}

HANDLE Start(std::wstring command)
{
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return nullptr;
    ::CloseHandle(process.hThread);
    return process.hProcess;
}

// The echo side of the bare round trip: answers every ping with a pong.
int Echo(const char* ping, const char* pong)
{
    HANDLE in = ::OpenEventA(SYNCHRONIZE, FALSE, ping);
    HANDLE out = ::OpenEventA(EVENT_MODIFY_STATE, FALSE, pong);
    if (!in || !out)
        return 1;
    while (::WaitForSingleObject(in, 5000) == WAIT_OBJECT_0)
        ::SetEvent(out);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "--echo")
        return Echo(argv[2], argv[3]);
    const int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
    const std::string tag = "qx70bench" + std::to_string(::GetCurrentProcessId()) + "-";
    // The simulator and the library meet under this run's own names (_putenv_s: the C run-time's
    // copy, which the library reads, and the process's, which the simulator inherits).
    _putenv_s("QX70_SIM_PREFIX", tag.c_str());
    const std::wstring folder = BuildFolder();

    // The bare round trip of one event pair.
    const std::string ping = tag + "ping", pong = tag + "pong";
    HANDLE pingEvent = ::CreateEventA(nullptr, FALSE, FALSE, ping.c_str());
    HANDLE pongEvent = ::CreateEventA(nullptr, FALSE, FALSE, pong.c_str());
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    HANDLE echo = Start(L"\"" + std::wstring(self) + L"\" --echo " + std::wstring(ping.begin(), ping.end()) + L" " +
                        std::wstring(pong.begin(), pong.end()));
    if (!echo)
        return std::fprintf(stderr, "cannot start the echo process\n"), 1;
    ::Sleep(200);
    Report("event pair round trip", Time(rounds, [&] {
               ::SetEvent(pingEvent);
               return ::WaitForSingleObject(pongEvent, 2000) == WAIT_OBJECT_0;
           }));
    ::TerminateProcess(echo, 0);
    ::CloseHandle(echo);

    HANDLE simulator = Start(L"\"" + folder + L"qx70-usb-sim.exe\" --quiet");
    ::Sleep(300);
    if (!simulator)
        return std::fprintf(stderr, "cannot start qx70-usb-sim.exe beside the bench folder\n"), 1;
    HMODULE library = ::LoadLibraryW((folder + L"QX70Controller.dll").c_str());
    using Api = IQX70Controller* (*)();
    auto api = library ? reinterpret_cast<Api>(reinterpret_cast<void*>(::GetProcAddress(library, "QX70ControllerAPI")))
                       : nullptr;
    IQX70Controller* controller = api ? api() : nullptr;
    bool open = false;
    for (int attempt = 0; controller && !open && attempt < 100; ++attempt) {
        open = controller->OpenSimulator();
        if (!open)
            ::Sleep(50);
    }
    int code = 0;
    if (!open) {
        std::fprintf(stderr, "the library did not open the simulator\n");
        code = 1;
    } else {
        unsigned int value = 0;
        Report("1x32 query through the DLL", Time(rounds, [&] { return controller->GetTotalPrintLength(&value); }));
        Report("GetStatus through the DLL", Time(rounds, [&] { return controller->GetStatus() != -1; }));
        controller->Close();
    }
    if (library)
        ::FreeLibrary(library);
    ::TerminateProcess(simulator, 0);
    ::CloseHandle(simulator);
    return code;
}
