// Threads, locks and condition variables over pthreads. The lock is
// recursive, as the system's locks are re-entrant everywhere; condition
// waits time out on the monotonic clock so clock changes do not stretch
// them.
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "hal/thread.h"

namespace ovex::hal {

namespace {
static_assert(sizeof(pthread_t) <= sizeof(std::uintptr_t));
static_assert(sizeof(pthread_mutex_t) <= 64 && alignof(pthread_mutex_t) <= 16);

void* posix_entry(void* arg) {
    detail::thread_entry(static_cast<Thread::StartRecord*>(arg));
    return nullptr;
}

pthread_t handle_of(const Thread::StartRecord* rec) {
    pthread_t t;
    std::memcpy(&t, &rec->handle, sizeof t);
    return t;
}

pthread_mutex_t* mutex_of(Mutex& m) { return static_cast<pthread_mutex_t*>(m.native()); }
}  // namespace

namespace detail {
bool start_os_thread(Thread::StartRecord* rec) {
    // The running thread never reads the handle, and the record outlives it
    // through the Thread's own reference, so storing it afterwards is safe.
    pthread_t t;
    if (pthread_create(&t, nullptr, posix_entry, rec) != 0) return false;
    std::memcpy(&rec->handle, &t, sizeof t);
    return true;
}

void join_os_thread(Thread::StartRecord* rec) { pthread_join(handle_of(rec), nullptr); }

void detach_os_thread(Thread::StartRecord* rec) { pthread_detach(handle_of(rec)); }
}  // namespace detail

Mutex::Mutex() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    ::new (static_cast<void*>(storage_)) pthread_mutex_t;
    pthread_mutex_init(mutex_of(*this), &attr);
    pthread_mutexattr_destroy(&attr);
}

Mutex::~Mutex() { pthread_mutex_destroy(mutex_of(*this)); }

void Mutex::lock() { pthread_mutex_lock(mutex_of(*this)); }

void Mutex::unlock() { pthread_mutex_unlock(mutex_of(*this)); }

CondVar::CondVar() {
    auto* cv = new pthread_cond_t;
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(cv, &attr);
    pthread_condattr_destroy(&attr);
    cv_ = cv;
}

CondVar::~CondVar() {
    auto* cv = static_cast<pthread_cond_t*>(cv_);
    pthread_cond_destroy(cv);
    delete cv;
}

void CondVar::notify_one() { pthread_cond_signal(static_cast<pthread_cond_t*>(cv_)); }

void CondVar::notify_all() { pthread_cond_broadcast(static_cast<pthread_cond_t*>(cv_)); }

void CondVar::wait(Mutex& mutex) { pthread_cond_wait(static_cast<pthread_cond_t*>(cv_), mutex_of(mutex)); }

bool CondVar::wait_for(Mutex& mutex, int ms) {
    if (ms < 0) ms = 0;
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    int rc = pthread_cond_timedwait(static_cast<pthread_cond_t*>(cv_), mutex_of(mutex), &deadline);
    return rc == 0;
}

std::uint32_t processor_count() {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    if (n <= 0) return 1;
    return static_cast<std::uint32_t>(n);
}

void sleep_ms(int ms) {
    if (ms <= 0) return;
    timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

}  // namespace ovex::hal
