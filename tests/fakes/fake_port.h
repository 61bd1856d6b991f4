#pragma once
// A scripted printer port for tests: successive GetDeviceId calls take the next identification
// reply (or failure) of a script, every call is recorded in a log that outlives the port, and
// the results of the other operations are set by the test.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ports/port.h"

// What a CFakePort was asked, shared with the test so that it stays readable after the port has
// been destroyed. Safe to read while the port runs on another thread.
class CFakePortLog {
public:
    // The calls in order: "GetDeviceId", "SendBootCommand", "SendData(<length>, <chunk size>)",
    // "Close", "~CFakePort".
    std::vector<std::string> Calls() const;
    // How often a call with exactly this text was made.
    int Count(const std::string& call) const;
    int Destructions() const { return Count("~CFakePort"); }
    // The bytes of every SendData call, in order.
    std::vector<std::vector<std::uint8_t>> SentData() const;
    // One call a line, for failure messages.
    std::string Dump() const;

    void Record(std::string call);
    void RecordData(const std::uint8_t* data, std::uint32_t length);

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::vector<std::vector<std::uint8_t>> m_sentData;
};

class CFakePort : public CPort {
public:
    explicit CFakePort(std::shared_ptr<CFakePortLog> log = std::make_shared<CFakePortLog>());
    ~CFakePort() override;

    // Script of GetDeviceId answers, taken one per call: a text, or a failure (std::nullopt).
    CFakePort& Reply(std::string text);
    CFakePort& Fail();
    // The answer once the script is used up; by default a failure.
    CFakePort& ReplyAlways(std::optional<std::string> text);

    // Results of the other operations. SendData hands its bytes over in pieces (the chunk size,
    // or m_nDefaultChunk for 0), reporting progress after each, and fails once more than
    // m_nFailAfterBytes would have been sent.
    bool m_bBootResult = true;
    bool m_bSendResult = true;
    std::uint32_t m_nDefaultChunk = 4096;
    std::optional<std::uint64_t> m_nFailAfterBytes;
    bool m_bThrowOnSend = false;  // SendData throws, as a platform failure in the middle of a send would
    const char* m_pOpenCode = nullptr;

    const std::shared_ptr<CFakePortLog>& Log() const { return m_pLog; }

    bool GetDeviceId(std::string& deviceId) override;
    bool SendBootCommand() override;
    bool SendData(const std::uint8_t* data, std::uint32_t length, std::uint32_t chunkSize) override;
    void Close() override;
    const char* GetOpenCode() override { return m_pOpenCode; }

private:
    std::shared_ptr<CFakePortLog> m_pLog;
    std::vector<std::optional<std::string>> m_script;
    std::size_t m_nNextReply = 0;
    std::optional<std::string> m_fallback;
};
