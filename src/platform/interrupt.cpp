#include "platform/interrupt.hpp"

#include <pthread.h>

#include <atomic>
#include <csignal>
#include <utility>

namespace vexlo {
namespace {

// Set by the signal handler, read by the flow and its worker threads.
std::atomic<int> g_interrupted{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");
int g_depth = 0;
struct sigaction g_previous[3];
constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void onInterrupt(int) { g_interrupted = 1; }

}  // namespace

bool Interrupted() { return g_interrupted != 0; }

std::thread StartWorkerThread(std::function<void()> work) {
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  for (int sig : kSignals) sigaddset(&blocked, sig);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  std::thread t(std::move(work));  // inherits the blocked mask
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return t;
}

void IgnoreWriteSignals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (int sig : {SIGPIPE, SIGXFSZ}) sigaction(sig, &ignore, nullptr);
}

InterruptScope::InterruptScope() {
  if (g_depth++ > 0) return;
  // A new outermost scope starts a new piece of work: nothing has interrupted it yet.
  g_interrupted = 0;
  struct sigaction sa {};
  sa.sa_handler = onInterrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // a prompt waiting for input is woken up
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &sa, &g_previous[i]);
}

InterruptScope::~InterruptScope() {
  if (--g_depth > 0) return;
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
}

}  // namespace vexlo
