// SPDX-License-Identifier: MIT
// Expecting a library service to raise its error, with the exact class name
// and message.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "failure.h"

// Runs statement and expects it to raise pagekit::LibraryError of class
// className with message.
#define EXPECT_LIBRARY_ERROR(statement, className, message)         \
  do {                                                              \
    try {                                                           \
      statement;                                                    \
      ADD_FAILURE() << #statement " raised nothing";                \
    } catch (const pagekit::LibraryError& raised) {                 \
      EXPECT_EQ(raised.ClassName(), className) << #statement;       \
      EXPECT_EQ(std::string(raised.what()), message) << #statement; \
    }                                                               \
  } while (false)

// The same, for a message that begins with start (where the system's own
// words end it, and differ between systems).
#define EXPECT_LIBRARY_ERROR_STARTING(statement, className, start) \
  do {                                                             \
    try {                                                          \
      statement;                                                   \
      ADD_FAILURE() << #statement " raised nothing";               \
    } catch (const pagekit::LibraryError& raised) {                \
      EXPECT_EQ(raised.ClassName(), className) << #statement;      \
      EXPECT_TRUE(std::string(raised.what()).starts_with(start))   \
          << #statement << ": " << raised.what();                  \
    }                                                              \
  } while (false)
