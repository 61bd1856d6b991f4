/*
 * Records what the installer workflow shows and runs its send status dialog without a window.
 * RunStatusDialog lets the dialog request a timer from the fake status view, then delivers ticks
 * on the given clock until there is a result, no timer is left or the tick limit is reached.
 * Blocking work runs inline on the calling thread.
 */
#include "fakes/fake_view.h"

#include <algorithm>

#include "ui/send_status_dlg.h"

EMessageResult CRecordingMessageBox::Show(std::uint32_t id, const std::string& text, EMessageIcon icon,
                                          EMessageButtons buttons)
{
    m_shown.push_back({id, text, icon, buttons});
    // Only Yes/No boxes take an answer from the queue.
    if (buttons != EMessageButtons::YesNo)
        return EMessageResult::Ok;
    if (m_answers.empty())
        return EMessageResult::No;
    const EMessageResult answer = m_answers.front();
    m_answers.pop_front();
    return answer;
}

std::vector<std::uint32_t> CRecordingMessageBox::Ids() const
{
    std::vector<std::uint32_t> ids;
    for (const auto& shown : m_shown)
        ids.push_back(shown.id);
    return ids;
}

void CFakeStatusView::RunBlocking(const std::function<void()>& work)
{
    ++m_nBlockingRuns;
    // Once false it stays false, so a single run without the busy cursor shows at the end.
    m_bBusyDuringBlocking = m_bBusyDuringBlocking && m_nBusy > 0;
    work();
}

bool CFakeStatusView::StartTimer(int id, std::chrono::milliseconds period)
{
    m_timerStarts.emplace_back(id, period);
    // Failed starts count too: with m_nFailTimerFrom at 2 the first call succeeds and all later
    // ones fail. A failed start leaves the running timer as it was.
    const int call = static_cast<int>(m_timerStarts.size());
    if (m_bFailTimers || (m_nFailTimerFrom > 0 && call >= m_nFailTimerFrom))
        return false;
    m_nTimerId = id;
    m_period = period;
    return true;
}

void CFakeStatusView::KillTimer(int id)
{
    if (id == m_nTimerId)
        m_nTimerId = 0;
}

void CFakeInstallerView::RunBlocking(const std::function<void()>& work)
{
    ++m_nBlockingRuns;
    m_bBusyDuringBlocking = m_bBusyDuringBlocking && m_nBusy > 0;
    work();
}

int CFakeInstallerView::ComboInsert(int index, const std::string& text, const CPortInfo* itemData)
{
    // A negative index inserts at the front and one past the end appends; the caller gets the
    // position really used.
    index = std::clamp(index, 0, ComboCount());
    m_entries.insert(m_entries.begin() + index, {text, itemData});
    return index;
}

std::string CFakeInstallerView::ComboText(int index) const
{
    return index >= 0 && index < ComboCount() ? m_entries[static_cast<std::size_t>(index)].first : std::string();
}

const CPortInfo* CFakeInstallerView::ComboItemData(int index) const
{
    return index >= 0 && index < ComboCount() ? m_entries[static_cast<std::size_t>(index)].second : nullptr;
}

std::vector<std::string> CFakeInstallerView::ComboTexts() const
{
    std::vector<std::string> texts;
    for (const auto& entry : m_entries)
        texts.push_back(entry.first);
    return texts;
}

int CFakeInstallerView::RunStatusDialog(CSendStatusDlg& status)
{
    ++m_nStatusRuns;
    CFakeStatusView& view = m_status;
    status.OnInitDialog(view);
    for (int tick = 1; !view.m_nResult && view.m_nTimerId != 0 && tick <= m_nMaxTicks; ++tick) {
        m_clock.Sleep(view.m_period);
        if (m_onTick) {
            m_onTick(status, view, tick);
            // The hook may have closed the dialog, which must then get no further tick.
            if (view.m_nResult)
                break;
        }
        status.OnTimer(view.m_nTimerId);
    }
    status.OnDestroy();
    // Also -1 when the loop ended without a result.
    return view.m_nResult.value_or(-1);
}
