#pragma once
// The signals that end a run: a reader that closes its pipe, and the user's or the system's
// request to stop.

// A write to a pipe or socket whose reader has gone fails with EPIPE instead of ending the
// process: a caller that stops reading standard error must not kill an installation mid-send.
void IgnoreBrokenPipes();

// The first SIGINT or SIGTERM asks the run to stop at its next safe point (StopRequested); a
// second one ends the process at once, by the signal's default action. A signal that was ignored
// when the process started stays ignored.
void InstallStopSignals();
// Whether a stop was asked for. Safe from any thread.
bool StopRequested();
