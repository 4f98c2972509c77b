// The sleeper's steps, apart from the wait so that the tests can put another thread's between
// them. The look before each sleep: reads wakes, announces the target (lowers wake_at to it where
// it is higher), then loads the value. A sleeper that finds the value short of its target sleeps
// while wakes still holds what it read.
#pragma once

#include <cstdint>

#include "sync/sync.h"

struct sync_look {
    uint64_t value;
    uint32_t wakes;
};

sync_look sync_announce(sync_word &word, uint64_t target);

// The leaving, in two steps: a sleeper that reached its target counts itself out (true where it
// was the last), and the last one out clears wake_at, then wakes everyone where another sleeper
// came meanwhile, whose announcement the clearing may have undone.
bool sync_count_out(sync_word &word);
void sync_last_out(sync_word &word);
