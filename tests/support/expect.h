// Comparison helpers for the end-to-end tests: a failure shows where two byte strings part.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/process.h"

// Success when a and b are equal; otherwise the first differing offset with hex around it.
testing::AssertionResult same_bytes(const std::string &a, const std::string &b);

// Checks all three of what a run gives.
void expect_result(const tool_result &got, const std::string &out, const std::string &err,
                   int status);
