// puf-pack: makes the scrambled firmware resource from a plain image and back, and shows headers.
//
//   puf-pack [--format FILE] [--no-magic-check] pack PLAIN RESOURCE
//   puf-pack [--format FILE] [--no-magic-check] unpack RESOURCE PLAIN
//   puf-pack [--format FILE] info FILE
//   puf-pack sample PLAIN [--model DIGITS] [--version X.YY] [--size BYTES]
//
// Inputs are read only from regular files of at most 256 MiB; outputs are replaced atomically.
// Exit code 0 on success, 1 on a failure (with a message), 2 on a usage error.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/build_strings.h"
#include "image/puf_image.h"
#include "image/puf_packer.h"
#include "image_format_file.h"
#include "packer_files.h"
#include "qx70_version.h"
#include "usage/puf-pack_usage.h"

namespace {

// Decode takes the resource length as 32 bits, so nothing longer can be handed to it.
// ReadRegularFile caps inputs at 256 MiB anyway, so the full bound matters mainly for the --size
// of a sample.
constexpr std::uint32_t kMaxResourceSize = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kModelCodeSize = 6;
// What the 32-byte header leaves after four magic bytes and six model digits: 32 - 4 - 6 = 22.
constexpr std::size_t kVersionFieldSize = 22;
constexpr std::uint32_t kDefaultSampleSize = 1160000;

// Carries a message from inside a command to the handler in Main, which prints it and returns 1.
// It does not derive from std::exception, so a handler for that type would miss it.
struct SFailure {
    std::string message;
};

[[noreturn]] void Fail(std::string message)
{
    throw SFailure{std::move(message)};
}

// Turns the false-and-message result of ReadRegularFile into a throw, so the commands need no
// error path of their own after a read.
std::vector<std::uint8_t> ReadFile(const std::string& path, std::uint64_t limit)
{
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!ReadRegularFile(path, limit, bytes, error))
        Fail(error);
    return bytes;
}

// Writes beside the target and renames, so a failed run never leaves a half-written file.
void WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    std::string error;
    if (!ReplaceFile(path, data, size, error))
        Fail(error);
}

// The length is tested first, so memcmp does not read past a short or empty image; a three-byte
// file simply has no magic.
bool HasMagic(const std::uint8_t* data, std::size_t size)
{
    return size >= 4 && std::memcmp(data, "PUF1", 4) == 0;
}

// Header bytes come from the input file, so control codes and bytes from 0x7F up are shown as \x
// and two hex digits. The backslash is escaped too, as \x5C, or a literal "\x00" in the field
// would look the same as a zero byte.
std::string Printable(const std::uint8_t* data, std::size_t size)
{
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t c = data[i];
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            text += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            text += escaped;
        }
    }
    return text;
}

// Parses a zero-terminated copy but shows the fields from the image itself, so bytes after a zero
// byte still appear, escaped. A missing magic is only printed here; whether it is a failure is
// left to the caller.
void PrintHeader(const std::uint8_t* image, std::uint32_t length)
{
    // The same reading the installer makes: at most 32 bytes, up to a zero byte.
    char header[kHeaderSize + 1] = {};
    for (std::uint32_t i = 0; i < length && i < kHeaderSize && image[i] != 0; ++i)
        header[i] = static_cast<char>(image[i]);
    PufHeaderInfo info{};
    if (!ParsePufHeader(header, info)) {
        std::cout << "  header:         no PUF1 magic\n";
        return;
    }
    // Keeps both fields within the bytes present. The model field is bytes 4 to 9 and the version
    // field starts at byte 10: for a length of 7, shown and modelEnd are both 7, which gives three
    // model bytes and an empty version field.
    const std::size_t shown = length < kHeaderSize ? length : kHeaderSize;
    const std::size_t modelEnd = shown < 4 + kModelCodeSize ? shown : 4 + kModelCodeSize;
    std::cout << "  model code:     " << info.modelCode << "  (field \""
              << Printable(image + 4, modelEnd > 4 ? modelEnd - 4 : 0) << "\")\n";
    std::cout << "  version:        " << FormatVersion(info.version) << "  (field \""
              << Printable(image + 10, shown > 10 ? shown - 10 : 0) << "\")\n";
}

// Decodes a resource with the installer's own code; the failure text says why.
std::optional<std::string> Unscramble(const std::vector<std::uint8_t>& resource, const SBuildConfig& config,
                                      CPufImage& image)
{
    // An empty file gets its own message instead of a misleading one about the byte sum. The
    // narrowing to 32 bits below loses nothing, because both callers read with kMaxResourceSize as
    // their limit.
    if (resource.empty())
        return std::string("empty resource");
    if (!image.Decode(resource.data(), static_cast<std::uint32_t>(resource.size()), config))
        return std::string("byte sum check failed (damaged, or scrambled with another key or schedule)");
    return std::nullopt;
}

int Pack(const std::string& plainPath, const std::string& resourcePath, const SBuildConfig& config, bool checkMagic)
{
    // A packed resource is one byte longer than its image, so the plain file has to stay one byte
    // below the resource limit.
    const std::vector<std::uint8_t> bytes = ReadFile(plainPath, kMaxResourceSize - 1);
    // Refused before WriteFile runs, so a wrong input leaves an existing resource as it was.
    if (checkMagic && !HasMagic(bytes.data(), bytes.size()))
        Fail(plainPath + ": not a firmware image: it does not start with \"PUF1\"");
    const std::vector<std::uint8_t> resource = PackPufImage(bytes, config);
    WriteFile(resourcePath, resource.data(), resource.size());
    return 0;
}

int Unpack(const std::string& resourcePath, const std::string& plainPath, const SBuildConfig& config, bool checkMagic)
{
    const std::vector<std::uint8_t> resource = ReadFile(resourcePath, kMaxResourceSize);
    CPufImage image;
    // Both tests come before the output is touched, so a damaged resource or a wrong key leaves an
    // existing plain file alone. A byte sum can also come out right by chance, which is why the
    // magic is looked at as a second test.
    if (auto failure = Unscramble(resource, config, image))
        Fail(resourcePath + ": not a valid firmware resource: " + *failure);
    if (checkMagic && !HasMagic(image.m_pData, image.m_nLength))
        Fail(resourcePath + ": the byte sum is right but the image does not start with \"PUF1\"");
    WriteFile(plainPath, image.m_pData, image.m_nLength);
    return 0;
}

int Info(const std::string& path, const SBuildConfig& config)
{
    const std::vector<std::uint8_t> bytes = ReadFile(path, kMaxResourceSize);
    // The magic decides which kind of file this is. A plain image is described without decoding,
    // so the format constants play no part in it; a file without the magic is tried as a resource.
    if (HasMagic(bytes.data(), bytes.size())) {
        const auto length = static_cast<std::uint32_t>(bytes.size());
        std::cout << path << ": plain image\n";
        std::cout << "  image bytes:    " << length << "\n";
        // At the 32-bit maximum, length + 1 would wrap to 0.
        if (length < kMaxResourceSize)
            std::cout << "  resource bytes: " << length + 1 << " (when packed)\n";
        PrintHeader(bytes.data(), length);
        return 0;
    }
    CPufImage image;
    if (auto failure = Unscramble(bytes, config, image))
        Fail(path + ": neither a plain image (no \"PUF1\" magic) nor a resource of this format: " + *failure);
    std::cout << path << ": scrambled resource, byte sum verified\n";
    std::cout << "  resource bytes: " << bytes.size() << "\n";
    std::cout << "  image bytes:    " << image.m_nLength << "\n";
    PrintHeader(image.m_pData, image.m_nLength);
    // Tested after the printing, so the sizes are shown even though the command then ends with
    // exit code 1. Unlike in Pack and Unpack, no option lifts this test.
    if (!HasMagic(image.m_pData, image.m_nLength))
        Fail(path + ": the byte sum is right but the image does not start with \"PUF1\"");
    return 0;
}

// An empty text passes, so callers that need at least one character test for that themselves.
bool AllOf(std::string_view text, std::string_view allowed)
{
    return text.find_first_not_of(allowed) == std::string_view::npos;
}

int Sample(const std::string& plainPath, const std::string& model, const std::string& version,
           const std::string& sizeText)
{
    if (model.empty() || model.size() > kModelCodeSize || !AllOf(model, "0123456789"))
        Fail("--model needs one to six decimal digits, not \"" + model + "\"");
    if (version.empty() || version.size() > kVersionFieldSize || !AllOf(version, "0123456789."))
        Fail("--version needs one to 22 digits and dots, not \"" + version + "\"");
    std::uint64_t size = 0;
    // The order of the tests matters: stoull runs only on one to ten digits, so it cannot throw.
    // The largest such number, 9999999999, fits 64 bits and then fails the upper bound, while 31
    // fails the lower one and 32, a bare header, passes.
    if (sizeText.empty() || !AllOf(sizeText, "0123456789") || sizeText.size() > 10 ||
        (size = std::stoull(sizeText)) < kHeaderSize || size >= kMaxResourceSize)
        Fail("--size needs a byte count from 32 to " + std::to_string(kMaxResourceSize - 1));
    const std::vector<std::uint8_t> image = MakeSampleImage(model, version, static_cast<std::uint32_t>(size));
    WriteFile(plainPath, image.data(), image.size());
    return 0;
}

void Usage(std::ostream& out)
{
    out << "usage: puf-pack [--format FILE] [--no-magic-check] pack PLAIN RESOURCE\n"
           "       puf-pack [--format FILE] [--no-magic-check] unpack RESOURCE PLAIN\n"
           "       puf-pack [--format FILE] info FILE\n"
           "       puf-pack sample PLAIN [--model DIGITS] [--version X.YY] [--size BYTES]\n"
           "       puf-pack --version | --help\n"
           "\nCommands:\n"
        << FormatUsage(kUsage_puf_pack, "commands") << "\nOptions:\n"
        << FormatUsage(kUsage_puf_pack, "options")
        << "\nInputs must be regular files of at most 268435456 bytes (256 MiB).\n";
}

}  // namespace

// Parses all arguments before running a command, so a usage error returns 2 before a file is
// opened, and a failure inside the try block returns 1. Options may stand before, between or after
// the positional words, and a repeated option keeps its last value.
int Main(int argc, char** argv)
{
    // --version alone is puf-pack's own; with other arguments it is the sample's header version.
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::cout << "puf-pack " << QX70_VERSION << "\n";
        return 0;
    }
    std::vector<std::string> positional;
    std::string formatFile;
    std::string model = "053920";
    std::string version = "2.00";
    std::string size = std::to_string(kDefaultSampleSize);
    bool checkMagic = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Takes the next word whatever it looks like, even one that starts with a dash. Because i
        // is captured by reference, the increment also makes the loop skip that word, so the 64 of
        // "--size 64" does not become a positional word.
        const auto value = [&](std::string& target) {
            if (i + 1 >= argc) {
                std::cerr << "puf-pack: " << arg << " needs a value\n";
                return false;
            }
            target = argv[++i];
            return true;
        };
        // Ends the parsing at once: words after it are not checked, while a bad option before it
        // has already returned 2.
        if (arg == "--help" || arg == "-h") {
            Usage(std::cout);
            return 0;
        }
        if (arg == "--format") {
            if (!value(formatFile))
                return 2;
        } else if (arg == "--model") {
            if (!value(model))
                return 2;
        } else if (arg == "--version") {
            if (!value(version))
                return 2;
        } else if (arg == "--size") {
            if (!value(size))
                return 2;
        } else if (arg == "--no-magic-check") {
            checkMagic = false;
        } else if (arg.size() > 1 && arg[0] == '-') {
            // A lone "-" has size 1, so it does not come here but counts as a positional word, an
            // ordinary file name.
            std::cerr << "puf-pack: unknown option " << arg << "\n";
            Usage(std::cerr);
            return 2;
        } else {
            positional.emplace_back(arg);
        }
    }

    // The command itself is positional[0], so expect(2) holds for three words, such as pack, PLAIN
    // and RESOURCE.
    const auto expect = [&](std::size_t count) { return positional.size() == count + 1; };
    if (positional.empty() || !(((positional[0] == "pack" || positional[0] == "unpack") && expect(2)) ||
                                ((positional[0] == "info" || positional[0] == "sample") && expect(1)))) {
        Usage(std::cerr);
        return 2;
    }

    try {
        // Starts from the built-in constants and lets the format file replace them before any
        // command runs. A file given with sample is read as well and can fail the run, although
        // Sample makes no use of config.
        SBuildConfig config = BuildConfig();
        std::string error;
        if (!formatFile.empty() && !ReadImageFormatFile(formatFile, config, error))
            Fail(error);
        const std::string& command = positional[0];
        if (command == "pack")
            return Pack(positional[1], positional[2], config, checkMagic);
        if (command == "unpack")
            return Unpack(positional[1], positional[2], config, checkMagic);
        if (command == "info")
            return Info(positional[1], config);
        return Sample(positional[1], model, version, size);
    } catch (const SFailure& failure) {
        std::cerr << "puf-pack: " << failure.message << "\n";
        return 1;
    } catch (const std::bad_alloc&) {
        std::cerr << "puf-pack: out of memory\n";
        return 1;
    } catch (const std::filesystem::filesystem_error& e) {
        std::cerr << "puf-pack: " << e.what() << "\n";
        return 1;
    }
}

// Standard output that cannot be written (a full disk, /dev/full) is a failure, never a success;
// a reader that has gone (EPIPE) dropped it on purpose.
int main(int argc, char** argv)
{
    const int code = Main(argc, argv);
    // Cleared so that a value left over from the command is not taken for the reason of a failed
    // flush. If the stream had already failed earlier, errno may stay 0, and the message then says
    // just "write error".
    errno = 0;
    std::cout.flush();
    const bool written = std::fflush(stdout) == 0 && !std::ferror(stdout) && std::cout.good();
    const int error = errno;
    if (written || error == EPIPE)
        return code;
    std::cerr << "puf-pack: cannot write standard output: " << (error ? std::strerror(error) : "write error") << "\n";
    // A failure code from the command is kept; only a success is turned into 1.
    return code == 0 ? 1 : code;
}
