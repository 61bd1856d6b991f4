/*
 * Turns byte counts, check counts and times into SInstallProgress values: figures for the bar and
 * a finished line in Japanese or English. Each Make function fills a fresh value from its
 * arguments alone, so no order of calls is needed and the caller keeps the counters.
 */
#include "ui/install_progress.h"

#include <algorithm>
#include <cstdio>

// Kilobytes are cut to whole units and megabytes rounded to one decimal: 1999 gives "1 kB",
// 1260000 gives "1.3 MB".
std::string FormatByteCount(std::uint64_t bytes)
{
    char text[32];
    if (bytes < 1000)
        std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    else if (bytes < 1000 * 1000)
        std::snprintf(text, sizeof text, "%llu kB", static_cast<unsigned long long>(bytes / 1000));
    else
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

std::string FormatDuration(std::chrono::seconds duration, ELanguage language)
{
    // A negative duration counts as 0. There is no unit above minutes: 3700 seconds give "61 min
    // 40 s".
    const long long total = std::max<long long>(0, duration.count());
    const bool japanese = language == ELanguage::Japanese;
    char text[48];
    if (total < 60)
        std::snprintf(text, sizeof text, japanese ? "%lld 秒" : "%lld s", total);
    else
        std::snprintf(text, sizeof text, japanese ? "%lld 分 %02lld 秒" : "%lld min %02lld s", total / 60, total % 60);
    return text;
}

SInstallProgress MakeSendProgress(std::uint64_t sent, std::uint64_t total, std::chrono::milliseconds elapsed,
                                  ELanguage language)
{
    SInstallProgress progress;
    progress.phase = SInstallProgress::EPhase::Sending;
    // Capped so that the percentage stays within 100 and the unsigned subtraction for the
    // remaining bytes cannot wrap.
    progress.bytesSent = std::min(sent, total);
    progress.bytesTotal = total;
    // An empty image counts as fully sent, which also avoids dividing by zero. Rounding is
    // downward, so 999 of 1000 bytes is 99 and 100 appears only at the end.
    progress.percent = total == 0 ? 100 : static_cast<int>(progress.bytesSent * 100 / total);
    // A rate over less than a tenth of a second says little; it stays unknown until then.
    if (elapsed.count() >= 100 && progress.bytesSent > 0) {
        progress.bytesPerSecond =
            static_cast<double>(progress.bytesSent) * 1000.0 / static_cast<double>(elapsed.count());
        // With 500000 of 2000000 bytes sent in 2000 ms the rate is 250000 a second and 6 seconds
        // are left. Adding 0.999 before the cut rounds a part second up, so 6.3 becomes 7.
        const double left = static_cast<double>(total - progress.bytesSent) / progress.bytesPerSecond;
        progress.timeLeft = std::chrono::seconds(static_cast<long long>(left + 0.999));
    }

    const bool japanese = language == ELanguage::Japanese;
    char head[128];
    std::snprintf(head, sizeof head, japanese ? "送信済み %s / %s (%d%%)" : "Sent %s of %s (%d%%)",
                  FormatByteCount(progress.bytesSent).c_str(), FormatByteCount(total).c_str(), progress.percent);
    progress.text = head;
    if (progress.bytesPerSecond > 0) {
        progress.text +=
            (japanese ? "、" : ", ") + FormatByteCount(static_cast<std::uint64_t>(progress.bytesPerSecond)) + "/s";
        // timeLeft is set together with the rate, so it holds a value here.
        if (progress.bytesSent < total)
            progress.text += (japanese ? "、残り約 " : ", about ") + FormatDuration(*progress.timeLeft, language) +
                             (japanese ? "" : " left");
    }
    return progress;
}

SInstallProgress MakeInstallProgress(int failedPolls, int maxPolls, int ticksSincePoll, int ticksPerPoll,
                                     std::chrono::milliseconds tick, ELanguage language)
{
    SInstallProgress progress;
    progress.phase = SInstallProgress::EPhase::Installing;
    progress.checksTotal = maxPolls;
    // The next check is one past the failed ones, held at the last. std::clamp needs maxPolls to
    // be at least 1.
    progress.check = std::clamp(failedPolls + 1, 1, maxPolls);
    // With 3 of 10 checks failed, 20 ticks to a check and 5 gone by, 7 * 20 - 5 = 135 ticks are
    // left; at 500 ms each that is 67.5 seconds, rounded up to 68.
    const int ticksLeft = std::max(0, (maxPolls - failedPolls) * ticksPerPoll - ticksSincePoll);
    const auto left = tick * ticksLeft;
    progress.longestTimeLeft = std::chrono::ceil<std::chrono::seconds>(left);
    // A busy bar: how much of the time limit has passed says nothing of how far the printer is.
    progress.bIndeterminate = true;
    progress.percent = 0;

    const bool japanese = language == ELanguage::Japanese;
    char text[160];
    std::snprintf(text, sizeof text, japanese ? "確認 %d / %d 回目、残り最大 %s" : "Check %d of %d, at most %s left",
                  progress.check, maxPolls, FormatDuration(progress.longestTimeLeft, language).c_str());
    progress.text = text;
    return progress;
}

SInstallProgress MakeStartingProgress(ELanguage language)
{
    SInstallProgress progress;
    progress.phase = SInstallProgress::EPhase::Starting;
    progress.bIndeterminate = true;
    progress.text = language == ELanguage::Japanese ? "プリンタが更新プログラムを起動するのを待っています..."
                                                    : "Waiting for the printer to start its update program...";
    return progress;
}

SInstallProgress MakeConfirmedProgress(const std::string& version, int check, int maxPolls, ELanguage language)
{
    SInstallProgress progress;
    progress.phase = SInstallProgress::EPhase::Installing;
    progress.checksTotal = maxPolls;
    // The upper bound is raised to 1 because std::clamp requires it not to lie below the lower
    // one, even for maxPolls 0.
    progress.check = std::clamp(check, 1, std::max(1, maxPolls));
    // bIndeterminate keeps its default false, so the busy bar of the checks gives way to a full
    // one.
    progress.percent = 100;
    progress.text = language == ELanguage::Japanese ? "プリンタはファームウェア " + version + " を報告しています"
                                                    : "The printer reports firmware " + version;
    return progress;
}
