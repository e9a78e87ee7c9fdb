/*
 * Checks that a default-constructed session's image already reports its base address.
 */
#include <gtest/gtest.h>
#include "session/Session.h"
TEST(Smoke, Creates) { quill::Session s; EXPECT_EQ(s.image.BaseAddress(), 0x44140000u); }
