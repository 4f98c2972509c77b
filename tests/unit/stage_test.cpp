// The cipher stage on its own, over a ring of counting bytes, with workers that the test starts
// when it chooses: a schedule's place is taken for another key only once every job under it is
// done, and a piece whose places are all taken leaves the rest of its payloads to the caller.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "blowfish/blowfish.h"
#include "stream/cipher.h"

namespace {

constexpr uint64_t PIECE = RING_PIECE_SIZE;

std::string counting(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(i * 7 + i / 251);
    return s;
}

class Stage : public testing::Test {
  protected:
    std::unique_ptr<ring> bytes = std::make_unique<ring>();
    std::unique_ptr<cipher_stage> stage = std::make_unique<cipher_stage>();
    std::string data = counting(RING_SIZE);
    std::string expected = data;
    std::thread worker;

    void SetUp() override
    {
        std::memcpy(ring_slot(bytes.get(), 0), data.data(), RING_SIZE);
        cipher_reset(stage.get(), bytes.get());
        cipher_go_threaded(stage.get()); // no worker runs until start_worker
    }
    void TearDown() override
    {
        if (!worker.joinable())
            start_worker();
        cipher_stop(stage.get());
        worker.join();
        cipher_stopped(stage.get());
    }
    void start_worker()
    {
        worker = std::thread(cipher_work, stage.get());
    }
    uint32_t take(const std::string &key)
    {
        return cipher_take_schedule(stage.get(), reinterpret_cast<const uint8_t *>(key.data()),
                                    static_cast<uint32_t>(key.size()));
    }
    // The blocks [at, at + length) under the key, as the stage is to leave them.
    void add(uint64_t at, uint64_t length, const std::string &key, uint32_t schedule)
    {
        cipher_add(stage.get(), at, length, schedule, blowfish_direction::encrypt);
        blowfish_ctx ctx;
        blowfish_init(&ctx, reinterpret_cast<const uint8_t *>(key.data()), key.size());
        blowfish_ecb_one_block(&ctx, reinterpret_cast<uint8_t *>(expected.data()) + at, length,
                               blowfish_direction::encrypt);
    }
    std::string ring_bytes() const
    {
        return std::string(reinterpret_cast<const char *>(ring_slot(bytes.get(), 0)), RING_SIZE);
    }
};

// Every place holds a key with a job pending; the next key must wait for the jobs under the
// oldest, and takes the place only once a worker has done them.
TEST_F(Stage, AScheduleIsTakenAgainOnlyOnceItsJobsAreDone)
{
    if (8 * (CIPHER_SCHEDULES + 1) > RING_SIZE)
        GTEST_SKIP() << "a ring this small holds no block for every place";
    for (uint32_t i = 0; i < CIPHER_SCHEDULES; ++i) {
        const std::string key = "key " + std::to_string(i);
        add(8 * i, 8, key, take(key));
    }
    cipher_publish(stage.get());
    const std::string last = "the key that waits";
    std::atomic<bool> taken{false};
    uint32_t schedule = 0;
    std::thread caller([&] {
        schedule = take(last);
        taken = true;
    });
    // Only a place taken too early passes here too soon; a sound stage waits however long.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(taken) << "a place was taken while a job under its key was pending";
    start_worker();
    caller.join();
    EXPECT_EQ(schedule, 0u);
    add(8 * CIPHER_SCHEDULES, 8, last, schedule);
    cipher_publish(stage.get());
    for (uint64_t piece = 0; piece * PIECE < 8 * (CIPHER_SCHEDULES + 1); ++piece)
        cipher_wait_piece(stage.get(), piece);
    EXPECT_TRUE(ring_bytes() == expected);
}

// Payloads of one block each, under one key, more of them than a piece has places for: the
// caller enciphers those beyond the places itself, at once, and the workers the others.
TEST_F(Stage, APieceWhosePlacesAreTakenLeavesTheRestToTheCaller)
{
    constexpr uint64_t SPACING = 16; // a block, then a gap: each payload a range of its own
    constexpr uint64_t PAYLOADS = CIPHER_PIECE_RANGES + 100;
    if (PAYLOADS * SPACING > PIECE)
        GTEST_SKIP() << "a piece this small never fills its places";
    const std::string key = "one key";
    const uint32_t schedule = take(key);
    for (uint64_t i = 0; i < PAYLOADS; ++i)
        add(SPACING * i, 8, key, schedule);
    cipher_publish(stage.get());
    // No worker yet: the ranges in places are still as they came, the rest enciphered.
    const std::string now = ring_bytes();
    for (uint64_t i = 0; i < PAYLOADS; ++i) {
        const bool by_caller = i >= CIPHER_PIECE_RANGES;
        EXPECT_EQ(now.substr(SPACING * i, 8), (by_caller ? expected : data).substr(SPACING * i, 8))
            << "payload " << i;
    }
    EXPECT_FALSE(cipher_piece_done(stage.get(), 0));
    start_worker();
    cipher_wait_piece(stage.get(), 0);
    EXPECT_TRUE(ring_bytes() == expected);
}

} // namespace
