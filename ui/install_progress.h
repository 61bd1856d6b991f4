#pragma once
// The progress line under the status text: how much of the image has gone to the port, and
// which check of the printer comes next while it installs.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "config/messages.h"
#include "ui/installer_view.h"

// A byte count in decimal units as desktop tools show it ("950 B", "12 kB", "1.2 MB").
std::string FormatByteCount(std::uint64_t bytes);
// A duration in whole seconds ("45 s", "2 min 05 s"; Japanese "45 秒", "2 分 05 秒").
std::string FormatDuration(std::chrono::seconds duration, ELanguage language);

// The wait while the printer starts its update program, before the send.
SInstallProgress MakeStartingProgress(ELanguage language);
// The end of the installing phase: the printer reported `version`; the bar is full.
SInstallProgress MakeConfirmedProgress(const std::string& version, int check, int maxPolls, ELanguage language);
// The sending phase after `sent` of `total` bytes, `elapsed` after the send began.
SInstallProgress MakeSendProgress(std::uint64_t sent, std::uint64_t total, std::chrono::milliseconds elapsed,
                                  ELanguage language);
// The installing phase: `failedPolls` checks have passed without success and `ticksSincePoll`
// ticks of `tick` each have gone by since the last one.
SInstallProgress MakeInstallProgress(int failedPolls, int maxPolls, int ticksSincePoll, int ticksPerPoll,
                                     std::chrono::milliseconds tick, ELanguage language);
