// What the program does when it is ended from outside while it may be writing files:
// told to end (SIGTERM, and SIGHUP as a desktop logout sends them; SIGINT from a
// terminal), or ended by a library's exit() (the display went away). Either way the end
// work set here runs first, once, on the thread that ends the process; the process then
// ends at once, by the same signal or with the same exit status, without running the
// destructors of objects that other threads, still blocked, may be using.
#pragma once

#include <functional>

namespace gf {

// Installs the signal handlers and the exit handler, once for the process; later calls
// do nothing. A signal ignored at the start (nohup, a background job) stays ignored. Call it once the objects that the end work uses exist: statics made after
// it are destroyed before the exit handler runs.
void InstallProcessEnd();

// The work that makes an end safe (stop the scan, drop the file being written); empty
// when there is nothing to do, and a signal then ends the process as it would without
// handlers, and exit() goes on as usual. The work runs on the ending thread: it must not
// need another thread that may be blocked, and should be done within a few seconds.
// Setting it waits while it runs. Before InstallProcessEnd it is kept and never run.
void SetProcessEndWork(std::function<void()> Work);

} // namespace gf
