#pragma once
// Resources embedded in the program, looked up by type and id.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

class IResources {
public:
    virtual ~IResources() = default;
    // The bytes of the resource of this type and id, or nullopt when there is none. The bytes are
    // read-only and live as long as the table.
    virtual std::optional<std::span<const std::uint8_t>> Find(std::string_view type, std::uint32_t id) const = 0;
};

// A table of resources over memory that outlives it (embedded data, or a test's own buffers).
class CResourceTable : public IResources {
public:
    void Add(std::string type, std::uint32_t id, std::span<const std::uint8_t> bytes)
    {
        m_entries[{std::move(type), id}] = bytes;
    }
    std::optional<std::span<const std::uint8_t>> Find(std::string_view type, std::uint32_t id) const override
    {
        auto it = m_entries.find({std::string(type), id});
        if (it == m_entries.end())
            return std::nullopt;
        return it->second;
    }

private:
    std::map<std::pair<std::string, std::uint32_t>, std::span<const std::uint8_t>> m_entries;
};

// The resources embedded in this program (the firmware image FIRMWARE 220, the controller library
// DLL 146 when the build has one). Defined by the
// build-configuration library that each program links.
const IResources& EmbeddedResources();
