// The sleeper's look before each sleep, apart from the wait so that the tests can hold it
// against a waker: reads wakes, announces the target (lowers wake_at to it where it is higher),
// then loads the value. A sleeper that finds the value short of its target sleeps while wakes
// still holds what it read.
#pragma once

#include <cstdint>

#include "sync/sync.h"

struct sync_look {
    uint64_t value;
    uint32_t wakes;
};

sync_look sync_announce(sync_word &word, uint64_t target);
