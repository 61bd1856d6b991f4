/*
 * Keeps a registry as a tree of nodes, one top node for each root, with subkeys and values in maps
 * ordered by RegistryNameLess. AddKey and SetString go through MakeKey, which creates what a path
 * lacks, while OpenKey and OpenSubKey go through Walk, which only looks. An opened key refers to
 * its node in the tree rather than copying it, so it sees later changes and must not be used once
 * the registry is gone.
 */
#include "platform/registry_memory.h"

#include <vector>

struct CMemoryRegistry::SNode {
    // Being transparent, it lets find take a string_view without building a string. Names
    // differing only in ASCII case are one entry.
    struct SNameLess {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const { return RegistryNameLess(a, b); }
    };
    // The stored spelling of each name is kept; lookups ignore ASCII case.
    std::map<std::string, std::unique_ptr<SNode>, SNameLess> subkeys;
    std::map<std::string, std::string, SNameLess> values;
};

namespace {

using SNode = CMemoryRegistry::SNode;

// The names are views into the path's own characters, so those must outlive the result. Empty
// names are dropped: "\A\\B\" gives A and B.
std::vector<std::string_view> SplitKeyPath(std::string_view path)
{
    std::vector<std::string_view> names;
    while (!path.empty()) {
        auto separator = path.find('\\');
        auto name = path.substr(0, separator);
        if (!name.empty())
            names.push_back(name);
        // Needed before the removal below: npos + 1 wraps to 0, which would remove nothing and
        // loop for ever.
        if (separator == std::string_view::npos)
            break;
        path.remove_prefix(separator + 1);
    }
    return names;
}

// An empty path returns the starting node itself.
const SNode* Walk(const SNode* node, std::string_view path)
{
    for (auto name : SplitKeyPath(path)) {
        auto it = node->subkeys.find(name);
        if (it == node->subkeys.end())
            return nullptr;
        node = it->second.get();
    }
    return node;
}

class CMemoryKey : public IRegistryKey {
public:
    explicit CMemoryKey(const SNode& node) : m_node(node) {}

    std::unique_ptr<IRegistryKey> OpenSubKey(std::string_view path) const override
    {
        const SNode* node = Walk(&m_node, path);
        if (node == nullptr)
            return nullptr;
        return std::make_unique<CMemoryKey>(*node);
    }

    std::optional<std::string> EnumSubKey(std::size_t index) const override
    {
        if (index >= m_node.subkeys.size())
            return std::nullopt;
        auto it = m_node.subkeys.begin();
        // A map iterator moves one entry at a time, so the cost grows with the index; the check
        // above keeps it from passing the end.
        std::advance(it, static_cast<std::ptrdiff_t>(index));
        return it->first;
    }

    ERegistryStatus QueryString(std::string_view name, std::size_t bufferBytes, ERegistryTextWidth width,
                                std::string& value) const override
    {
        auto it = m_node.values.find(name);
        if (it == m_node.values.end())
            return ERegistryStatus::Missing;
        return FitRegistryString(it->second, bufferBytes, width, value);
    }

private:
    const SNode& m_node;
};

}  // namespace

CMemoryRegistry::CMemoryRegistry()
{
    // Every root exists from the start, so opening one with an empty path succeeds even in an
    // empty registry.
    for (auto root : {ERegistryRoot::LocalMachine, ERegistryRoot::Users, ERegistryRoot::CurrentUser,
                      ERegistryRoot::ClassesRoot, ERegistryRoot::CurrentConfig})
        m_roots[root] = std::make_unique<SNode>();
}

CMemoryRegistry::~CMemoryRegistry() = default;

void CMemoryRegistry::AddKey(ERegistryRoot root, std::string_view path)
{
    MakeKey(root, path);
}

CMemoryRegistry::SNode& CMemoryRegistry::MakeKey(ERegistryRoot root, std::string_view path)
{
    auto& top = m_roots[root];
    // The lookup above inserts a null pointer for a root not yet in the map; Walk relies on it
    // being filled.
    if (!top)
        top = std::make_unique<SNode>();
    SNode* node = top.get();
    for (auto name : SplitKeyPath(path)) {
        auto it = node->subkeys.find(name);
        // The spelling that first made a key stays, whatever case later paths use.
        if (it == node->subkeys.end())
            it = node->subkeys.emplace(std::string(name), std::make_unique<SNode>()).first;
        node = it->second.get();
    }
    return *node;
}

void CMemoryRegistry::SetString(ERegistryRoot root, std::string_view path, std::string_view name,
                                std::string_view value)
{
    SNode& node = MakeKey(root, path);
    // Setting an existing name replaces its text but keeps the name's first spelling.
    auto it = node.values.find(name);
    if (it == node.values.end())
        node.values.emplace(std::string(name), std::string(value));
    else
        it->second.assign(value);
}

std::unique_ptr<IRegistryKey> CMemoryRegistry::OpenKey(ERegistryRoot root, std::string_view path) const
{
    auto it = m_roots.find(root);
    if (it == m_roots.end())
        return nullptr;
    const SNode* node = Walk(it->second.get(), path);
    if (node == nullptr)
        return nullptr;
    return std::make_unique<CMemoryKey>(*node);
}
