// The built QX70Controller.dll: its export table read from the file holds exactly the library's
// nine names, and the version export answers "V110".
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Checks the built controller library in two ways: by parsing its PE export table straight from
// the file, and by loading it and calling three of its functions. DllPath finds the file from the
// place of the running test program, so the working directory does not matter. ExportNames reads
// each structure through ReadAt, which refuses anything beyond the end of the file, and turns the
// addresses in the headers into file offsets by way of the section table.
std::wstring DllPath()
{
    // The tests lie in build-win/tests, the library in build-win.
    wchar_t self[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, length);
    path = path.substr(0, path.find_last_of(L"\\/"));
    return path.substr(0, path.find_last_of(L"\\/") + 1) + L"QX70Controller.dll";
}

// Copies a T out of the file, or returns false if it does not lie wholly inside. The offset is
// compared first so that the subtraction cannot wrap, which also rejects the SIZE_MAX that
// toOffset returns for an unknown address. memcpy is used because an offset in the file need not
// be aligned for T.
template <typename T>
bool ReadAt(const std::vector<char>& file, std::size_t offset, T& value)
{
    if (offset > file.size() || file.size() - offset < sizeof(T))
        return false;
    std::memcpy(&value, file.data() + offset, sizeof(T));
    return true;
}

// The names of the export directory, read from the file as the loader would find them.
std::vector<std::string> ExportNames(const std::vector<char>& file)
{
    IMAGE_DOS_HEADER dos{};
    IMAGE_NT_HEADERS64 nt{};
    // Each check guards the next: e_lfanew means something only after the DOS signature. A 32-bit
    // library ends here too, with an empty list.
    if (!ReadAt(file, 0, dos) || dos.e_magic != IMAGE_DOS_SIGNATURE ||
        !ReadAt(file, static_cast<std::size_t>(dos.e_lfanew), nt) || nt.Signature != IMAGE_NT_SIGNATURE ||
        nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC)
        return {};
    // The section table follows the optional header, whose size is taken from the file header and
    // not from the structure.
    const std::size_t sections = static_cast<std::size_t>(dos.e_lfanew) + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) +
                                 nt.FileHeader.SizeOfOptionalHeader;
    // Turns an address relative to the loaded image into a file offset. With a section at 0x3000
    // whose data start at 0x1A00 in the file, 0x3010 becomes 0x1A10.
    auto toOffset = [&](DWORD rva) -> std::size_t {
        for (WORD i = 0; i < nt.FileHeader.NumberOfSections; ++i) {
            IMAGE_SECTION_HEADER section{};
            if (!ReadAt(file, sections + i * sizeof section, section))
                return SIZE_MAX;
            // Compared with the size in the file, since a section can be larger in memory than the
            // bytes stored for it.
            if (rva >= section.VirtualAddress && rva < section.VirtualAddress + section.SizeOfRawData)
                return rva - section.VirtualAddress + section.PointerToRawData;
        }
        return SIZE_MAX;
    };
    const IMAGE_DATA_DIRECTORY& entry = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    IMAGE_EXPORT_DIRECTORY exports{};
    if (entry.VirtualAddress == 0 || !ReadAt(file, toOffset(entry.VirtualAddress), exports))
        return {};
    std::vector<std::string> names;
    for (DWORD i = 0; i < exports.NumberOfNames; ++i) {
        // AddressOfNames leads to an array of 32-bit addresses, each of which leads to one
        // zero-terminated name.
        DWORD nameRva = 0;
        if (!ReadAt(file, toOffset(exports.AddressOfNames) + i * sizeof nameRva, nameRva))
            return {};
        const std::size_t at = toOffset(nameRva);
        if (at >= file.size())
            return {};
        // strnlen stops at the end of the file if the terminator is missing.
        names.emplace_back(file.data() + at, strnlen(file.data() + at, file.size() - at));
    }
    // Every function is reached by a name: no export by ordinal only.
    if (exports.NumberOfFunctions != exports.NumberOfNames)
        names.push_back("<" + std::to_string(exports.NumberOfFunctions - exports.NumberOfNames) + " by ordinal>");
    return names;
}

TEST(ControllerDll, ExportsExactlyTheNineNamesOfTheLibrary)
{
    std::ifstream in(std::filesystem::path(DllPath()), std::ios::binary);
    ASSERT_TRUE(in) << "QX70Controller.dll beside the tests' folder";
    const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> names = ExportNames(file);
    // Makes the comparison independent of the order in the file; the expected list is in the same
    // byte order, capitals first.
    std::sort(names.begin(), names.end());
    const std::vector<std::string> expected = {"Close",          "GetAPIVersion", "GetInkMode",
                                               "GetReplotCount", "GetSheetSize",  "GetStatus",
                                               "Open",           "OpenSimulator", "QX70ControllerAPI"};
    EXPECT_EQ(names, expected);
}

TEST(ControllerDll, LoadsByItsFullPathAndAnswersItsVersionWithoutAPrinter)
{
    HMODULE library = ::LoadLibraryW(DllPath().c_str());
    ASSERT_TRUE(library);
    using Text = const char* (*)();
    using Int = int (*)();
    // The step through void* avoids compiler warnings about casting between unlike function types.
    auto version = reinterpret_cast<Text>(reinterpret_cast<void*>(::GetProcAddress(library, "GetAPIVersion")));
    auto replot = reinterpret_cast<Int>(reinterpret_cast<void*>(::GetProcAddress(library, "GetReplotCount")));
    auto ink = reinterpret_cast<Int>(reinterpret_cast<void*>(::GetProcAddress(library, "GetInkMode")));
    ASSERT_TRUE(version && replot && ink);
    // Five characters on both sides, so the terminating zero is compared as well.
    EXPECT_EQ(std::string(version(), 5), std::string("V110\0", 5));
    EXPECT_EQ(replot(), 1) << "no connection: the failure value 1";
    // The failure value differs by function: -1 here, 1 for the replot count.
    EXPECT_EQ(ink(), -1);
    EXPECT_TRUE(::FreeLibrary(library));
}

}  // namespace
