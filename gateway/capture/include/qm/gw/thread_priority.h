// The capture thread runs ahead of everything else in the service: this raises the calling
// thread's scheduling priority (a nice value of -10; real-time classes are avoided so a busy
// capture can never starve the packet thread). Pass it to CaptureThread::Start.
#pragma once

namespace qm::gw {

// False when the system refused (no privilege); the thread then runs at normal priority.
bool RaiseCurrentThreadPriority();

}  // namespace qm::gw
