#include "platform/end_signals.h"

#include <atomic>
#include <cstring>
#include <string>

#include "platform/windows/wide.h"

namespace corvell::platform {
namespace {

constexpr size_t kMaxPath = 32768;

char g_path[kMaxPath];
std::atomic<bool> g_registered{false};
std::atomic<void (*)()> g_hook{nullptr};

// Held by an EndSignalBlock and by the handler; recursive, since blocks may nest.
CRITICAL_SECTION& Guard() {
  static CRITICAL_SECTION guard = [] {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    return section;
  }();
  return guard;
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  // The lock stays taken: the main thread must not create or rename a file after this.
  EnterCriticalSection(&Guard());
  if (void (*hook)() = g_hook.load()) hook();
  RemoveRegisteredEndFile();
  return FALSE;  // the default handling ends the process
}

}  // namespace

void InstallEndHandlers() {
  static std::atomic<bool> installed{false};
  Guard();
  if (installed.exchange(true)) return;
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

EndSignalBlock::EndSignalBlock() : saved_{} { EnterCriticalSection(&Guard()); }

EndSignalBlock::~EndSignalBlock() { LeaveCriticalSection(&Guard()); }

bool RegisterEndFile(const char* path) {
  g_registered = false;
  const size_t length = std::strlen(path);
  if (length >= sizeof(g_path)) return false;
  std::memcpy(g_path, path, length + 1);
  g_registered = true;
  return true;
}

void ForgetEndFile() { g_registered = false; }

const char* RegisteredEndFile() { return g_registered ? g_path : nullptr; }

void RemoveRegisteredEndFile() {
  if (g_registered.exchange(false)) {
    // The run's own handle shares deletion: the name goes now, the file when the process ends.
    DeleteFileW(WidePath(g_path).c_str());
  }
}

void SetEndHook(void (*hook)()) { g_hook = hook; }

// The window takes the session's end from its messages: no signals wait here.
EndSignalQueue::EndSignalQueue() = default;
EndSignalQueue::~EndSignalQueue() = default;
int EndSignalQueue::Next() { return 0; }
bool EndsSession(int /*signal_number*/) { return false; }
void RaiseDefault(int signal_number) { ExitProcess(static_cast<UINT>(signal_number)); }

}  // namespace corvell::platform
