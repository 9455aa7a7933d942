// The framework's per-thread states in the kernel-mode library (see
// rw/thrstate.h), defined in zkgr2_thread_exports.cpp, which only
// libZKGR2.so compiles.
#pragma once

// Opens the states at start-up, before the library's static initialisers,
// and registers their end: the runtime runs it last at shutdown, after the
// static objects' destructors, and it deletes every thread's values.
void KMOpenThreadStates();
