// The library's one lock. SINSMain holds it for a whole record, and every
// exported setter and getter for its own call, so a setting called from
// another thread of the program waits for the record in progress and is never
// seen half written. Code that already runs under the lock (inside SINSMain)
// calls the unlocked bodies of the configuration functions.
#ifndef NAVFUSE_NAVLOCK_H
#define NAVFUSE_NAVLOCK_H

#include <mutex>

extern std::mutex navfuseMutex;

class NavLock
{
public:
    NavLock() : guard(navfuseMutex) {}

private:
    std::lock_guard<std::mutex> guard;
};

#endif
