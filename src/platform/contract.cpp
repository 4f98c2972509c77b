#include "platform/contract.h"

#include <cstdio>
#include <cstdlib>

void platform_contract_broken(const char *contract, const char *file, int line)
{
    std::fprintf(stderr, "contract broken: %s (%s:%d)\n", contract, file, line);
    std::fflush(stderr);
    std::abort();
}
