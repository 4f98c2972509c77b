// Contracts that the headers state, checked where a caller can break them: a broken one ends
// the process at once with a message that names it, rather than hanging or going on wrong.
// On in every build unless KTSR_CONTRACTS is 0; none of them lies in a loop over bytes.
#pragma once

#ifndef KTSR_CONTRACTS
#define KTSR_CONTRACTS 1
#endif

// Says "contract broken: " and the contract, where it was checked, and aborts.
[[noreturn]] void platform_contract_broken(const char *contract, const char *file, int line);

#if KTSR_CONTRACTS
#define CONTRACT(holds, contract)                                                                  \
    ((holds) ? static_cast<void>(0) : platform_contract_broken(contract, __FILE__, __LINE__))
#else
#define CONTRACT(holds, contract) static_cast<void>(sizeof(holds))
#endif
