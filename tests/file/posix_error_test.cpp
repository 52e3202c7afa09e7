// The errno mapping of the file layer and the path records it builds.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/common/message_catalog.h"
#include "core/common/message_ids.h"
#include "core/file/unix/posixsp/posix_file_error.h"

namespace {

// One row of the mapping table: the errno in force when the error is made, the kind of the
// caller's own file error, and the kind and message text the head record must then carry.
struct MappingCase {
    int errnoValue;
    Common::ErrorKind callerKind;
    Common::ErrorKind expectedKind;
    MessageId expectedText;
};

// Each row runs twice, once without a path and once with one, so the mapping must not depend on
// which record type is built. EACCES and EPERM appear twice: with the lock-failure caller kind
// 0x40017 they keep that kind and text, so the result depends on the caller kind as well as on
// errno.
const MappingCase kMappingCases[] = {
    {EPERM, 0x40003, 0x40014, Msg::FileAccessDenied},
    {EACCES, 0x40001, 0x40014, Msg::FileAccessDenied},
    {ETXTBSY, 0x40007, 0x40014, Msg::FileAccessDenied},
    {ENOENT, 0x40007, 0x40011, Msg::FileDoesNotExist},
    {ENOMEM, 0x40001, 0x40006, Msg::NotEnoughMemory},
    {EBUSY, 0x40007, 0x4000B, Msg::DriveNotReady},
    {ENODEV, 0x40007, 0x4000B, Msg::DriveNotReady},
    {ENOMEDIUM, 0x40001, 0x4000B, Msg::DriveNotReady},
    {EEXIST, 0x4000A, 0x40013, Msg::FileAlreadyExists},
    {ENOSPC, 0x40003, 0x40004, Msg::DiskFull},
    {EROFS, 0x40003, 0x4000C, Msg::FileReadOnly},
    {EOPNOTSUPP, 0x40005, 0x4000E, Msg::OperationNotSupported},
    // Values without a file kind of their own keep the caller's kind and text.
    {EIO, 0x40001, 0x40001, Msg::FileReadError},
    {EISDIR, 0x40007, 0x40007, Msg::FileOpenError},
    {EAGAIN, 0x40017, 0x40017, Msg::FileLockFailed},
    // A lock refused with EACCES stays a lock failure.
    {EACCES, 0x40017, 0x40017, Msg::FileLockFailed},
    {EPERM, 0x40017, 0x40017, Msg::FileLockFailed},
};

// The caller's own file error of a case.
FileError CallerError(Common::ErrorKind kind) {
    // Linear search over a fixed list of file errors. Every callerKind in the table must equal the
    // kind of one of these, or the case fails here.
    for (FileError error : {FileErrors::kReadError, FileErrors::kWriteError, FileErrors::kSeekError,
                            FileErrors::kOpenError, FileErrors::kRenameError, FileErrors::kCreateError,
                            FileErrors::kLockFailed}) {
        if (error.kind == kind) return error;
    }
    // The unknown kind is reported as a test failure, but a valid error is still returned so the
    // case runs on and shows its other mismatches too.
    ADD_FAILURE() << "no file error of kind " << kind;
    return FileErrors::kReadError;
}

// The record's type produces the text and is handed the record back, so the record must not be
// null.
String TextOf(const Common::ErrorRecord* record) {
    String text;
    record->type->GetText(text, record);
    return text;
}

// A missing field becomes "<null>", so the result can always be compared as a std::string and an
// absent field reads plainly in a failure message.
std::string AsciiField(const Common::ErrorRecord* record, const char* name) {
    const char* value = record->type->GetAsciiField(record, name);
    return value ? value : "<null>";
}

Common::Error MakeWithErrno(int errnoValue, Common::ErrorKind kind, const char* path1 = nullptr,
                            const char* path2 = nullptr) {
    // MakePosixFileError takes the errno that is current when it is entered, so errno is set
    // immediately before the call with nothing in between that could change it.
    errno = errnoValue;
    return MakePosixFileError(COMMON_ERROR_SITE, CallerError(kind), path1, path2);
}

TEST(PosixFileErrorTest, MapsErrnoToFileKindAndText) {
    for (const MappingCase& c : kMappingCases) {
        SCOPED_TRACE("errno " + std::to_string(c.errnoValue) + ", caller kind " + std::to_string(c.callerKind));
        for (const char* path : {static_cast<const char*>(nullptr), "/tmp/some file"}) {
            Common::Error error = MakeWithErrno(c.errnoValue, c.callerKind, path);
            ASSERT_NE(error.chain, nullptr);
            EXPECT_EQ(error.Kind(), c.expectedKind);
            EXPECT_EQ(TextOf(error.chain), String(GetMessageText(c.expectedText)));
            // The errno read on entry follows as the reason.
            const Common::ErrorRecord* reason = error.chain->next;
            ASSERT_NE(reason, nullptr);
            EXPECT_EQ(reason->kind, Common::kPosixErrorKind);
            EXPECT_EQ(reason->type->GetNumberField(reason, "code"), static_cast<std::uint64_t>(c.errnoValue));
            // The chain is exactly two records long: the file error, then the errno reason.
            EXPECT_EQ(reason->next, nullptr);
        }
    }
}

TEST(PosixFileErrorTest, RecordShapeFollowsThePathsGiven) {
    Common::Error none = MakeWithErrno(ENOENT, 0x40007);
    // Without a path, the only field is the module name.
    EXPECT_STREQ(none.chain->type->GetFieldNames(none.chain), "$module");

    Common::Error one = MakeWithErrno(ENOENT, 0x40007, "/var/lib/missing");
    EXPECT_EQ(one.chain->type, &PosixPathRecordType);
    EXPECT_STREQ(one.chain->type->GetFieldNames(one.chain), "path,$module");
    EXPECT_EQ(AsciiField(one.chain, "path"), "/var/lib/missing");
    // Field lookup is case-sensitive: "Path" is not found even though "path" is.
    EXPECT_EQ(AsciiField(one.chain, "Path"), "<null>");
    EXPECT_EQ(AsciiField(one.chain, "$module"), Common::GetModuleName());

    // EXDEV has no row in the table, so the caller's kind 0x40009 stays, as the next check shows.
    Common::Error two = MakeWithErrno(EXDEV, 0x40009, "/a/old name", "/b/new name");
    EXPECT_EQ(two.chain->type, &PosixTwoPathRecordType);
    EXPECT_EQ(two.Kind(), 0x40009u);
    EXPECT_STREQ(two.chain->type->GetFieldNames(two.chain), "path1,path2,$module");
    EXPECT_EQ(AsciiField(two.chain, "path1"), "/a/old name");
    EXPECT_EQ(AsciiField(two.chain, "path2"), "/b/new name");
    // The two-path record has only path1 and path2, so "path" is not found.
    EXPECT_EQ(AsciiField(two.chain, "path"), "<null>");
}

TEST(PosixFileErrorTest, RecordIsSelfContainedAcrossCloneAndCallerBuffers) {
    // Writable arrays rather than literals, so their bytes can be overwritten after the record has
    // been built.
    char path1[] = "/tmp/first";
    char path2[] = "/tmp/second";
    Common::Error error = MakeWithErrno(EIO, 0x40009, path1, path2);
    // The record keeps its own copies: the caller's buffers may go away.
    std::memset(path1, 'x', sizeof path1 - 1);
    std::memset(path2, 'x', sizeof path2 - 1);

    // The original error is released two lines further down before the clone is read, so the clone
    // cannot depend on any storage of the original.
    Common::ErrorRecord* copy = error.chain->type->Clone(error.chain);
    ASSERT_NE(copy, nullptr);
    Common::Error cloned = Common::Error::Adopt(copy);
    error = Common::Error();
    EXPECT_EQ(AsciiField(cloned.chain, "path1"), "/tmp/first");
    EXPECT_EQ(AsciiField(cloned.chain, "path2"), "/tmp/second");
    // EIO keeps the caller's kind and text, and with kind 0x40009 that text is FileRenameError.
    EXPECT_EQ(TextOf(cloned.chain), String(GetMessageText(Msg::FileRenameError)));
}

TEST(PosixFileErrorTest, TextFormShowsPathAndErrno) {
    Common::Error error = MakeWithErrno(ENOENT, 0x40007, "/srv/tape_devices.xml");
    const std::string text = Common::FormatErrorUtf8(error);
    // ENOENT turned the caller's 0x40007 into 0x40011, which the formatted text shows in hex.
    // ENOENT is 2 on Linux, which is why the code appears as 0x2.
    EXPECT_NE(text.find("0x40011"), std::string::npos) << text;
    EXPECT_NE(text.find("path: /srv/tape_devices.xml"), std::string::npos) << text;
    EXPECT_NE(text.find("code: 0x2"), std::string::npos) << text;
}

}  // namespace
