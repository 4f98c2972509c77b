// Sleeping on a word's wakes and waking its sleepers.
#pragma once

#include <cstdint>

#include "sync/sync.h"

// Sleeps while word.wakes holds seen; may return early, for no reason.
void sync_sleep_while(sync_word &word, uint32_t seen);

// Wakes the threads sleeping on word.wakes, or at most one of them; word.wakes must have been
// raised first.
void sync_wake_sleepers(sync_word &word, bool one);
