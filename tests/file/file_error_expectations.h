#pragma once
// Checks of the error a file-layer object recorded: kind, catalog text and the
// function named in its head record.
#include <gtest/gtest.h>

#include <cstring>

#include "core/common/error.h"
#include "core/common/message_catalog.h"
#include "core/include/file/file.h"

inline void ExpectFileError(const Common::Error& error, Common::ErrorKind kind, MessageId message,
                            const char* function) {
    ASSERT_FALSE(error.IsEmpty()) << "expected an error of kind 0x" << std::hex << kind;
    EXPECT_EQ(error.Kind(), kind) << std::hex << "kind 0x" << error.Kind();
    String text;
    error.chain->type->GetText(text, error.chain);
    EXPECT_EQ(text, String(GetMessageText(message)));
    EXPECT_STREQ(error.chain->function, function);
}

// A read from `file` delivers nothing: it has failed, or stands at or past its end.
inline void ExpectReadsNothing(i_file& file) {
    char buffer[8];
    std::uint32_t count = 99;
    file.Read(buffer, sizeof buffer, &count);
    EXPECT_EQ(count, 0u);
}
