#pragma once

// Tests that run a program under an address-space limit cannot run under a
// sanitizer, which reserves far more address space than any such limit.

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SKIP_UNDER_SANITIZER() \
    GTEST_SKIP() << "the sanitizer reserves more address space than the limit allows"
#else
#define SKIP_UNDER_SANITIZER() static_cast<void>(0)
#endif
