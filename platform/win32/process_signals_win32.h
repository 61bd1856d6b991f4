#pragma once
// The console's requests that end a run (Ctrl+C, Ctrl+Break, the console closing).

// Nothing to do on this system: a write to a pipe whose reader has gone fails without ending the
// process.
void IgnoreBrokenPipes();

// The first Ctrl+C or Ctrl+Break asks the run to stop at its next safe point (StopRequested); a
// second one ends the process at once, as the system's default handler does.
void InstallStopSignals();
// Whether a stop was asked for. Safe from any thread.
bool StopRequested();
