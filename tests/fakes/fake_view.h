#pragma once
// Recording fakes of the installer workflow's views and message boxes. The fake views keep the
// state a window would show; the status dialog runs on a loop over its timer requests, timed by
// the clock it is given.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "config/message_box.h"
#include "base/clock.h"
#include "ui/installer_view.h"

class CSendStatusDlg;

// Records every box; answers questions from a queue (No when it is empty).
class CRecordingMessageBox : public IMessageBox {
public:
    struct SShown {
        std::uint32_t id;
        std::string text;
        EMessageIcon icon;
        EMessageButtons buttons;
    };
    EMessageResult Show(std::uint32_t id, const std::string& text, EMessageIcon icon, EMessageButtons buttons) override;
    // The ids shown, in order.
    std::vector<std::uint32_t> Ids() const;

    std::vector<SShown> m_shown;
    std::deque<EMessageResult> m_answers;
};

class CFakeStatusView : public IStatusView {
public:
    void RunBlocking(const std::function<void()>& work) override;
    void SetTitle(const std::string& title) override { m_strTitle = title; }
    void SetStatusText(const std::string& text) override { m_statusTexts.push_back(text); }
    void ShowAnimationFrame(int frame) override { m_frames.push_back(frame); }
    bool StartTimer(int id, std::chrono::milliseconds period) override;
    void KillTimer(int id) override;
    void BeginBusyCursor() override { ++m_nBusy; }
    void EndBusyCursor() override { --m_nBusy; }
    void ShowProgress(const SInstallProgress& progress) override { m_progress.push_back(progress); }
    void EndDialog(int result) override { m_nResult = result; }

    std::string m_strTitle;
    std::vector<std::string> m_statusTexts;
    std::vector<int> m_frames;
    std::vector<std::pair<int, std::chrono::milliseconds>> m_timerStarts;
    int m_nTimerId = 0;  // the running timer, 0 for none
    std::chrono::milliseconds m_period{0};
    bool m_bFailTimers = false;  // StartTimer fails
    int m_nFailTimerFrom = 0;    // when > 0, the StartTimer calls from this one on fail
    int m_nBusy = 0;
    int m_nBlockingRuns = 0;
    bool m_bBusyDuringBlocking = true;  // every blocking run so far had the busy cursor
    std::vector<SInstallProgress> m_progress;
    std::optional<int> m_nResult;
};

class CFakeInstallerView : public IInstallerView {
public:
    explicit CFakeInstallerView(IClock& clock) : m_clock(clock) {}

    void RunBlocking(const std::function<void()>& work) override;
    bool HasControl(int id) const override { return m_missing.count(id) == 0; }
    void SetControlText(int id, const std::string& text) override { m_texts[id] = text; }
    void EnableControl(int id, bool enable) override { m_enabled[id] = enable; }
    void ShowControl(int id, bool show) override { m_shown[id] = show; }
    void SetFocus(int id) override { m_nFocus = id; }
    void PrepareWindow(const std::string& aboutItemText) override { m_strAboutItem = aboutItemText; }
    bool ShowHeaderImage() override { return m_bHeaderShown = true; }

    int ComboInsert(int index, const std::string& text, const CPortInfo* itemData) override;
    int ComboCount() const override { return static_cast<int>(m_entries.size()); }
    std::string ComboText(int index) const override;
    const CPortInfo* ComboItemData(int index) const override;
    int ComboSelection() const override { return m_nSelection; }
    void ComboSelect(int index) override { m_nSelection = index >= 0 && index < ComboCount() ? index : -1; }
    void FitComboDropDown() override { ++m_nFitCalls; }

    std::uint32_t GetAddress() const override { return m_dwAddress; }
    void SetAddress(std::uint32_t hostAddress) override { m_dwAddress = hostAddress; }

    void BeginBusyCursor() override { ++m_nBusy; }
    void EndBusyCursor() override { --m_nBusy; }
    void ShowAboutBox(const std::string& text) override { m_aboutTexts.push_back(text); }
    // Runs the status dialog's loop over its timer: sleeps the period on the clock, calls
    // m_onTick (which may press keys or click), then delivers the tick.
    int RunStatusDialog(CSendStatusDlg& status) override;
    void EndDialog(int result) override { m_nResult = result; }

    bool Enabled(int id) const
    {
        auto it = m_enabled.find(id);
        return it == m_enabled.end() || it->second;
    }
    std::string Text(int id) const
    {
        auto it = m_texts.find(id);
        return it == m_texts.end() ? std::string() : it->second;
    }
    std::vector<std::string> ComboTexts() const;

    IClock& m_clock;
    std::set<int> m_missing;  // controls the window lacks
    std::map<int, std::string> m_texts;
    std::map<int, bool> m_enabled;
    std::map<int, bool> m_shown;
    int m_nFocus = 0;
    std::string m_strAboutItem;
    bool m_bHeaderShown = false;
    std::vector<std::pair<std::string, const CPortInfo*>> m_entries;
    int m_nSelection = -1;
    int m_nFitCalls = 0;
    std::uint32_t m_dwAddress = 0;
    int m_nBusy = 0;
    int m_nBlockingRuns = 0;
    bool m_bBusyDuringBlocking = true;
    std::vector<std::string> m_aboutTexts;
    std::optional<int> m_nResult;

    // The status window of RunStatusDialog and what it recorded; set its failure switches first.
    CFakeStatusView m_status;
    int m_nStatusRuns = 0;
    // Before each tick; `tick` counts from 1.
    std::function<void(CSendStatusDlg&, CFakeStatusView&, int tick)> m_onTick;
    // Ticks after which the fake gives up, so that a broken dialog cannot hang a test.
    int m_nMaxTicks = 100000;
};
