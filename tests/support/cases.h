// Table-driven tests: each case is a struct whose first field is its name. The name is what
// test listings and failure messages show of a case, never its bytes.
#pragma once

#include <gtest/gtest.h>

#include <concepts>
#include <ostream>
#include <string>

namespace cases {

template <class C>
concept named = requires(const C &c)
{
    {
        c.name
        } -> std::convertible_to<const char *>;
};

// GoogleTest's printer for any named case. A suite brings it in with `using cases::PrintTo;`
// beside its case struct; being more constrained than GoogleTest's own, it is chosen.
template <named C> void PrintTo(const C &c, std::ostream *os)
{
    *os << c.name;
}

// The test-name generator for INSTANTIATE_TEST_SUITE_P.
struct case_name {
    template <named C> std::string operator()(const testing::TestParamInfo<C> &info) const
    {
        return info.param.name;
    }
};

} // namespace cases
