#pragma once
// Where a transport's candidate printers come from: the local spooler queues whose driver is the
// link's printer name. The USB transport (and the simulator transport, which keeps its list)
// provide it; tests hand in a fake.
#include <string>
#include <vector>

class ICandidateSource {
public:
    // Rebuilds the list from the spooler: the queues whose driver name equals `filter` without
    // regard to case, in the spooler's order. The list length, or -1 when the spooler cannot be
    // asked (the list is then empty).
    virtual int EnumerateCandidates(const std::string& filter) = 0;
    // The list the last enumeration built.
    virtual const std::vector<std::string>& Candidates() const = 0;
    virtual ~ICandidateSource() = default;
};

// Adapts any transport that offers the two operations under these names (the USB and simulator
// transports do) without making it derive from the interface.
template <class TSource>
class CCandidateSourceOf final : public ICandidateSource {
public:
    explicit CCandidateSourceOf(TSource& source) : m_source(source) {}
    int EnumerateCandidates(const std::string& filter) override { return m_source.EnumerateCandidates(filter); }
    const std::vector<std::string>& Candidates() const override { return m_source.Candidates(); }

private:
    TSource& m_source;
};
