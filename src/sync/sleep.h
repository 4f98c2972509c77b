// Sleeping on a word's wakes and waking its sleepers.
#pragma once

#include <cstdint>

#include "sync/sync.h"

// Every sleeper, as a count of them to wake.
inline constexpr uint32_t SYNC_ALL = UINT32_MAX;

// Sleeps while word.wakes holds seen; may return early, for no reason.
void sync_sleep_while(sync_word &word, uint32_t seen);

// Wakes up to count of the threads sleeping on word.wakes (SYNC_ALL: all of them); word.wakes
// must have been raised first.
void sync_wake_sleepers(sync_word &word, uint32_t count);
