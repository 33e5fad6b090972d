// Time, threads, events, waits, asynchronous procedure calls and the named
// mutex.
//
// Waits follow the machine's clock. On the host it is real time. On a
// simulated machine the clock is virtual: a wait that nothing can end any more
// (every thread the platform started is itself blocked, or none runs) moves
// the clock to the earliest deadline among the waiting threads instead of
// sleeping, so a 1000 ms timeout or ten 100 ms retries take no real time.
// Threads the platform did not start count only while they wait.
//
// CreateThread runs each worker on a pooled system thread: threads are kept
// and reused, an idle one is handed the next worker, and the pool starts
// another only when every pooled thread is busy, so a worker that blocks never
// keeps another from starting. The handle is signalled when the worker's
// function has returned. An idle pooled thread is not a thread of the program:
// it counts neither as running nor as blocked.
#pragma once

#include <functional>
#include <memory>

#include "platform/win_types.h"

namespace plat {

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);
using PAPCFUNC = void (*)(ULONG_PTR parameter);

inline constexpr DWORD STILL_ACTIVE = 259;
inline HANDLE const CURRENT_THREAD_PSEUDO_HANDLE = reinterpret_cast<HANDLE>(~std::uintptr_t{1});

void Sleep(DWORD milliseconds);
ULONGLONG GetTickCount64();

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                    LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize,
                    LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD creationFlags,
                    DWORD* threadId);
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);
HANDLE GetCurrentThread();
DWORD GetCurrentThreadId();

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
// With alertable set, completion routines and APCs queued to the calling
// thread run inside the wait, which then answers WAIT_IO_COMPLETION.
DWORD WaitForSingleObjectEx(HANDLE object, DWORD milliseconds, BOOL alertable);
DWORD SleepEx(DWORD milliseconds, BOOL alertable);

DWORD QueueUserAPC(PAPCFUNC function, HANDLE thread, ULONG_PTR parameter);

// A named mutex claims its name machine-wide (across processes on the host);
// when the name is taken GetLastError reports ERROR_ALREADY_EXISTS and the
// handle is still returned, as on Windows. An unnamed mutex is a plain object.
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCWSTR name);

// For tests and measurements: the system threads behind CreateThread (how
// many were ever started, how many exist, how many of them are idle; at most
// kMaxIdlePooledThreads are kept idle), and how often the calling thread's
// waits were woken to look again.
inline constexpr DWORD kMaxIdlePooledThreads = 8;
struct ThreadPoolCounts {
  ULONGLONG started = 0;
  DWORD alive = 0;
  DWORD idle = 0;
};
ThreadPoolCounts GetThreadPoolCounts();
ULONGLONG GetCurrentThreadWakeUps();

// For the handle layer: queues a call to run on a given thread's next
// alertable wait. thread is an opaque token from CurrentThreadToken().
struct ThreadState;
std::shared_ptr<ThreadState> CurrentThreadToken();
void QueueCompletion(const std::shared_ptr<ThreadState>& thread, std::function<void()> call);

}  // namespace plat
