// The built libQX70Controller.so: its dynamic symbol table defines exactly the nine exports as
// functions, and a program that loads it with dlopen reaches the controller through them.
#include <dlfcn.h>
#include <elf.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "controller/api/iqx70_controller.h"

namespace {

// Checks the shared library from two sides: its ELF file is parsed for defined dynamic symbols,
// and the loaded library is called with no device within reach. DefinedDynamicSymbols goes from
// the ELF header through the section headers to the symbol table, using ReadAt for its
// bounds-checked reads, and the names found must equal this set, so an extra export fails as much
// as a missing one. LoadedLibrary sets the environment before dlopen, and its tests resolve the
// functions by name and check their results without a printer.
const std::set<std::string> kExports = {"GetAPIVersion", "QX70ControllerAPI", "Open",       "OpenSimulator",
                                        "Close",         "GetStatus",         "GetInkMode", "GetReplotCount",
                                        "GetSheetSize"};

// Every defined symbol of the dynamic symbol table, with whether it is a function.
struct CDynamicSymbol {
    std::string strName;
    bool bFunction;
};

// Copies with memcpy because a file offset need not be aligned for T. On false the value is left
// as it was.
template <class T>
bool ReadAt(const std::vector<char>& file, std::size_t offset, T& value)
{
    // The offset is compared first so that the subtraction cannot wrap. With 100 bytes, offset 98
    // and an 8-byte T, 2 < 8 refuses the read.
    if (offset > file.size() || file.size() - offset < sizeof(T))
        return false;
    std::memcpy(&value, file.data() + offset, sizeof(T));
    return true;
}

// A broken file gives a short or empty list, which then fails the comparison with kExports.
std::vector<CDynamicSymbol> DefinedDynamicSymbols(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration. A file that
    // cannot be opened gives an empty vector, and the header read below reports it.
    const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<CDynamicSymbol> symbols;
    Elf64_Ehdr header{};
    if (!ReadAt(file, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64) {
        ADD_FAILURE() << "not a 64-bit ELF file: " << path;
        return symbols;
    }
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    for (std::size_t i = 0; i < sections.size(); ++i)
        if (!ReadAt(file, header.e_shoff + i * sizeof(Elf64_Shdr), sections[i]))
            return symbols;
    for (const Elf64_Shdr& section : sections) {
        // In a dynamic symbol section sh_link is the index of its string table, so it is checked
        // before it is used as an index.
        if (section.sh_type != SHT_DYNSYM || section.sh_link >= sections.size())
            continue;
        const Elf64_Shdr& strings = sections[section.sh_link];
        // Entries are 24 bytes and a partial one at the end is ignored: a 60-byte section yields
        // those at offsets 0 and 24.
        for (std::size_t offset = 0; offset + sizeof(Elf64_Sym) <= section.sh_size; offset += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol{};
            if (!ReadAt(file, section.sh_offset + offset, symbol))
                break;
            // Undefined symbols are what the library imports from others. The reserved first entry
            // of the table drops out here too.
            if (symbol.st_shndx == SHN_UNDEF || symbol.st_name == 0)
                continue;
            // st_name is a byte offset into the string table, not an index of names.
            const std::size_t nameAt = strings.sh_offset + symbol.st_name;
            if (nameAt >= file.size())
                continue;
            const int type = ELF64_ST_TYPE(symbol.st_info);
            // strnlen stops at the end of the file, so a name without its closing zero cannot lead
            // the read past the buffer.
            symbols.push_back({std::string(file.data() + nameAt, strnlen(file.data() + nameAt, file.size() - nameAt)),
                               type == STT_FUNC || type == STT_GNU_IFUNC});
        }
    }
    return symbols;
}

TEST(ControllerLibrary, DefinesExactlyTheNineExports)
{
    std::set<std::string> functions;
    for (const CDynamicSymbol& symbol : DefinedDynamicSymbols(QX70_CONTROLLER_LIBRARY)) {
        EXPECT_TRUE(symbol.bFunction) << "defined data symbol: " << symbol.strName;
        // The set alone would hide a name defined twice; the result of insert reveals it.
        EXPECT_TRUE(functions.insert(symbol.strName).second) << "twice: " << symbol.strName;
    }
    EXPECT_EQ(functions, kExports);
}

// Loads the library as the installer does, with no printer, no spooler and no simulator.
class LoadedLibrary : public testing::Test {
protected:
    void SetUp() override
    {
        // A spooler socket that does not exist, and simulator names no simulator uses.
        const std::string unique = "qx70-ctl-test-" + std::to_string(getpid());
        // The final 1 overwrites a value already set, so a real spooler or simulator on the test
        // machine is not picked up.
        setenv("CUPS_SERVER", ("/nonexistent/" + unique + "/cups.sock").c_str(), 1);
        setenv("QX70_SIM_PREFIX", (unique + "-").c_str(), 1);
        m_hLibrary = dlopen(QX70_CONTROLLER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_hLibrary, nullptr) << dlerror();
    }
    void TearDown() override
    {
        if (m_hLibrary) {
            EXPECT_EQ(dlclose(m_hLibrary), 0);
        }
    }
    // TFunction is a function type such as int(int*), so the result is a pointer the caller can
    // invoke at once.
    template <class TFunction>
    TFunction* Export(const char* name)
    {
        void* symbol = dlsym(m_hLibrary, name);
        EXPECT_NE(symbol, nullptr) << name;
        return reinterpret_cast<TFunction*>(symbol);
    }

    void* m_hLibrary = nullptr;
};

TEST_F(LoadedLibrary, VersionAndControllerWithoutAPrinter)
{
    const char* version = Export<const char*()>("GetAPIVersion")();
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(std::memcmp(version, "V110", 5), 0);  // the four characters and the zero byte

    IQX70Controller* controller = Export<IQX70Controller*()>("QX70ControllerAPI")();
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(Export<IQX70Controller*()>("QX70ControllerAPI")(), controller);  // the single object

    EXPECT_FALSE(controller->Open());
    EXPECT_FALSE(controller->OpenSimulator());
    // Filled with 0xEE to show that a failed read leaves the caller's buffer alone.
    unsigned char id[301];
    std::memset(id, 0xEE, sizeof id);
    EXPECT_EQ(controller->ReadDeviceId(id, 300), -1);
    EXPECT_EQ(id[0], 0xEE);
    EXPECT_EQ(controller->GetStatus(), -1);
    EXPECT_FALSE(controller->RequestBootMode(3000, 1));
    EXPECT_FALSE(controller->SendModeValue(0));
    // Without a printer the replot count falls back to 1, while the ink mode reports -1.
    EXPECT_EQ(controller->GetReplotCount(), 1);
    EXPECT_EQ(controller->GetInkMode(), -1);
    // Closing succeeds even though nothing was ever opened.
    EXPECT_TRUE(controller->Close());
}

TEST_F(LoadedLibrary, ShortcutExportsWithoutAPrinter)
{
    EXPECT_EQ(Export<int()>("Open")(), 0);
    EXPECT_EQ(Export<int()>("OpenSimulator")(), 0);
    EXPECT_EQ(Export<int()>("Close")(), 1);  // the widened true: exactly 1
    EXPECT_EQ(Export<int()>("GetStatus")(), -1);
    EXPECT_EQ(Export<int()>("GetInkMode")(), -1);
    EXPECT_EQ(Export<int()>("GetReplotCount")(), 1);
    // The 7s are markers: a result of 0 must leave the caller's first value unchanged.
    int size[2] = {7, 7};
    EXPECT_EQ(Export<int(int*)>("GetSheetSize")(size), 0);
    EXPECT_EQ(size[0], 7);
}

}  // namespace
